// swap.cpp: the probe loop of a port that waits for its next pager.
#include "job/swap.h"

#include <algorithm>

#include "link/serial_line.h"
#include "link/transfer.h"
#include "platform/devices.h"

namespace vantiro::job {

namespace p = platform;

namespace {

constexpr int kStopCheckMs = 50;

// The line in use before comes back, however the wait ends.
struct LineSession {
  link::Line before = link::line();
  ~LineSession() { link::use_line(before); }
};

// False when stop said stop during the pause.
bool pause_watching(int ms, const std::function<bool()>& stop) {
  for (const long long end = p::now_ms() + ms; p::now_ms() < end;) {
    if (stop && stop()) return false;
    p::pause(static_cast<int>(std::min<long long>(kStopCheckMs, end - p::now_ms())));
  }
  return true;
}

}  // namespace

bool wait_for_swap(const link::Line& line, const std::function<bool()>& stop) {
  const LineSession session;
  link::Line probe = line;
  probe.stop = stop;
  probe.progress = nullptr;
  link::use_line(probe);
  link::com_init();
  bool gone = false;
  for (;;) {
    if (stop && stop()) return false;
    const long long t0 = p::now_ms();
    const bool answered = link::connect() == 0;
    link::com_break();
    if (stop && stop()) return false;
    if (!answered) {
      gone = true;
      continue;  // a failed connect has waited out its own deadlines
    }
    if (gone) return true;
    if (!pause_watching(std::max<int>(kSwapProbeMs, static_cast<int>(p::now_ms() - t0)), stop)) return false;
  }
}

}  // namespace vantiro::job
