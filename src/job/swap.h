// swap.h: waiting, on one line, for the operator to swap the pager.
//
//   wait_for_swap  probes the cradle (link::probe, an acknowledge wait of kProbeAckMs) until a probe
//                  finds nobody (the pager is gone) and a later one is answered (a pager is in); true
//                  then, false when stop said stop first. A probe that finds the pager still there
//                  waits kSwapProbeMs before the next; one that found nobody is followed at once.
//                  Each probe ends with the break. Nothing is sent but connects and breaks.
#pragma once
#include <functional>

#include "link/line.h"

namespace vantiro::job {

inline constexpr int kSwapProbeMs = 250;
// A pager's CR comes a character time or two after the connect's last byte at any pacing: a quarter
// of a second is margin enough, and keeps a probe of an empty cradle under a second at $D:50.
inline constexpr int kProbeAckMs = 250;

bool wait_for_swap(const link::Line& line, const std::function<bool()>& stop);

}  // namespace vantiro::job
