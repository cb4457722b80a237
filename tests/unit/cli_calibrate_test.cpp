// The calibration's search and margin, as tables: the search only halves the
// span between a failing and a passing pacing, and the margin never lowers
// the value below what passed nor lifts it above the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cli/calibrate.h"

namespace vantiro {
namespace {

struct MarginCase {
  int smallest, pct, start, want;
};

class MarginTest : public ::testing::TestWithParam<MarginCase> {};

TEST_P(MarginTest, PercentAtLeastTwoMsRoundedUpAtMostTheStart) {
  const MarginCase& c = GetParam();
  EXPECT_EQ(cli::with_margin(c.smallest, c.pct, c.start), c.want);
}

INSTANTIATE_TEST_SUITE_P(Values, MarginTest,
                         ::testing::Values(MarginCase{0, 50, 50, 2}, MarginCase{2, 50, 50, 4}, MarginCase{3, 50, 50, 5},
                                           MarginCase{7, 50, 50, 11}, MarginCase{20, 50, 50, 30},
                                           MarginCase{40, 50, 50, 50}, MarginCase{10, 0, 50, 12},
                                           MarginCase{10, 100, 50, 20}, MarginCase{49, 50, 50, 50}));

// Every pass and fail pattern of a pager that takes pacings at or above its
// need: the search ends on exactly that need, never below it, within a
// logarithmic count of candidates, and asks for nothing outside the span.
TEST(CalibrateSearch, EndsOnThePagersNeedForEveryNeed) {
  for (int start : {1, 2, 10, 50, 1000}) {
    for (int need = 0; need <= start; ++need) {
      int fail = -1, pass = start, asked = 0;
      for (int cand; (cand = cli::next_candidate(fail, pass)) >= 0; ++asked) {
        ASSERT_GT(cand, fail);
        ASSERT_LT(cand, pass);
        (cand >= need ? pass : fail) = cand;
      }
      EXPECT_EQ(pass, need) << "start " << start;
      EXPECT_LE(asked, 11) << "start " << start << " need " << need;
    }
  }
}

// The whole search on pagers that take every pacing at or above their need, and some that also
// pass a single cycle just below it (a marginal pager): the result is the need, as N cycles a
// candidate found it, yet only the result is asked N cycles in a row, and every write-back after a
// failed cycle is at a pacing that passed.
TEST(CalibrateSearch, OneCycleACandidateAndNInARowOnlyToConfirm) {
  constexpr int kCycles = 5;
  for (int start : {2, 10, 50}) {
    for (int need = 0; need <= start; ++need) {
      for (bool marginal : {false, true}) {
        std::vector<int> passed_at;  // every pacing that passed a cycle
        int cycles_run = 0, confirmations = 0;
        int streak_below = 0;        // a marginal pager passes its first cycle just below the need
        const int found = cli::search(start, kCycles, [&](int pacing, int n, int restore_at) {
          if (n > 1) ++confirmations;
          int ok = 0;
          for (; ok < n; ++ok) {
            ++cycles_run;
            const bool pass = pacing >= need || (marginal && pacing == need - 1 && streak_below++ == 0);
            if (!pass) {
              EXPECT_TRUE(restore_at == start || std::count(passed_at.begin(), passed_at.end(), restore_at))
                  << "restored at " << restore_at << ", which never passed";
              EXPECT_GT(restore_at, pacing);
              break;
            }
            passed_at.push_back(pacing);
          }
          return ok;
        });
        SCOPED_TRACE(::testing::Message() << "start " << start << " need " << need << " marginal " << marginal);
        EXPECT_EQ(found, need);
        EXPECT_LE(confirmations, marginal ? 2 : 1);
        // log2(start) + 1 single cycles and the confirmations' cycles, against kCycles a candidate before.
        EXPECT_LE(cycles_run, 8 + (marginal ? 2 : 1) * kCycles);
      }
    }
  }
}

TEST(CalibrateSearch, AnEndAskedForEndsTheSearch) {
  int runs = 0;
  EXPECT_EQ(cli::search(50, 5, [&](int, int, int) { return ++runs == 2 ? -1 : 1; }), -1);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace vantiro
