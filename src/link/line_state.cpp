#include "link/line_state.h"

namespace vantiro::link {

int error = 0;
long first = 0;
long second = 0;

void reset() {
  error = 0;
  first = 0;
  second = 0;
}

}  // namespace vantiro::link
