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
    const bool answered = link::probe(kProbeAckMs) == 0;
    link::com_break();
    if (stop && stop()) return false;
    if (!answered) {
      gone = true;
      continue;  // the next pager is looked for at once
    }
    if (gone) return true;
    if (!pause_watching(kSwapProbeMs, stop)) return false;
  }
}

}  // namespace vantiro::job
