// The wait for the next pager against the pager double on the virtual clock: at each pacing, an empty
// cradle is seen within a second, and a pager in it is never taken for gone.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "job/swap.h"
#include "link/line.h"
#include "pager_double.h"
#include "platform/devices.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"

namespace vantiro {
namespace {

namespace p = platform;
using testing::PagerDouble;

struct SwapCase {
  const char* name;
  int delay;            // $D, ms
  long long out_at;     // the pager is taken out at this virtual ms; -1 never
  long long empty_ms;   // and a new one put in this long after
  bool swapped;         // the wait ends by the swap (else by the stop at kGiveUpMs)
};

constexpr long long kGiveUpMs = 20000;

class SwapWait : public ::testing::TestWithParam<SwapCase> {
 protected:
  PagerDouble pager;
  void SetUp() override {
    p::Doubles& d = p::install_doubles();
    shell::reset_all();
    pager.install(d.serial);
  }
};

TEST_P(SwapWait, AnEmptyCradleIsSeenWithinASecondAndAnAnswerIsNeverMissed) {
  const SwapCase& c = GetParam();
  link::Line line;
  line.delay = c.delay;
  const long long t0 = p::now_ms();
  const long long out = c.out_at < 0 ? -1 : t0 + c.out_at, in = out < 0 ? -1 : out + c.empty_ms;
  int state = 0;  // 0 the pager in, 1 out, 2 the new one in
  // The stop is polled through every wait: it moves the cradle along the virtual clock.
  auto stop = [&] {
    const long long now = p::now_ms();
    if (state == 0 && out >= 0 && now >= out) {
      pager.set_fault("echo-no-answer");
      state = 1;
    }
    if (state == 1 && now >= in) {
      pager.set_fault("none");
      state = 2;
    }
    return now - t0 >= kGiveUpMs;
  };
  const bool swapped = job::wait_for_swap(line, stop);
  EXPECT_EQ(swapped, c.swapped);
  if (c.swapped) {
    EXPECT_EQ(state, 2);
    // A probe under way when it went in ends first (its twelve paced bytes, a pacing unit each); the next
    // one is answered, and its break ends the wait well within a second of that answer.
    EXPECT_LE(p::now_ms() - in, 1000 + 12 * c.delay) << "the new pager waited";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwapWait,
    ::testing::Values(SwapCase{"pager left in at D0", 0, -1, 0, false}, SwapCase{"pager left in at D10", 10, -1, 0, false},
                      SwapCase{"pager left in at D50", 50, -1, 0, false},
                      SwapCase{"empty 1 s at D0", 0, 3000, 1000, true}, SwapCase{"empty 1 s at D10", 10, 3000, 1000, true},
                      SwapCase{"empty 1 s at D50", 50, 3000, 1000, true},
                      SwapCase{"empty 1 s just after an answer at D50", 50, 1170, 1000, true},
                      SwapCase{"empty 1 s mid-probe at D50", 50, 1500, 1000, true}),
    [](const auto& i) { return testing::case_name(i.param.name); });

}  // namespace
}  // namespace vantiro
