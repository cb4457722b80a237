// swap.h: waiting, on one line, for the operator to swap the pager.
//
//   wait_for_swap  probes with the link's connect until a connect fails (the pager is gone) and a later
//                  one succeeds (a pager answers); true then, false when stop said stop first. A probe
//                  that finds the pager still there waits as long as its connect took (at least
//                  kSwapProbeMs) before the next, so probing is never faster than the connect's own
//                  pacing. Each probe ends with the break. Nothing is sent but connects and breaks.
#pragma once
#include <functional>

#include "link/line.h"

namespace vantiro::job {

inline constexpr int kSwapProbeMs = 250;

bool wait_for_swap(const link::Line& line, const std::function<bool()>& stop);

}  // namespace vantiro::job
