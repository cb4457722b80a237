// The calibration's search and margin, as tables: the search only halves the
// span between a failing and a passing pacing, and the margin never lowers
// the value below what passed nor lifts it above the start.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantiro
