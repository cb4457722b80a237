// reset_all.h: every module's state back to its start value, in one call.
//
// The station keeps its state in module globals (src/README.md lists them).
// A fresh run starts from these values; a test that drives the station calls
// reset_all first, so no state leaks from one test into the next. The
// installed backends (platform::install) are no state of a module and stay.
#pragma once

namespace vantiro::shell {

void reset_all();

}  // namespace vantiro::shell
