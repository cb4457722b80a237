/*
 * Replaces the whole line in use, so its hooks and device go too.
 */
#include "link/line_state.h"

#include "link/line.h"

namespace vantiro::link {

void reset() {
  use_line(Line{});
}

}  // namespace vantiro::link
