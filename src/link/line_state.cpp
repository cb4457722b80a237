#include "link/line_state.h"

#include "link/line.h"

namespace vantiro::link {

int error = 0;

void reset() {
  error = 0;
  use_line(Line{});
}

}  // namespace vantiro::link
