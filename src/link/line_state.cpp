#include "link/line_state.h"

#include "link/line.h"

namespace vantiro::link {

int error = 0;
unsigned char version_text[kVersionChars] = {};
int version_len = 0;
int verify_at = -1;
int verify_read = 0;

void reset() {
  error = 0;
  for (unsigned char& c : version_text) c = 0;
  version_len = 0;
  verify_at = -1;
  verify_read = 0;
  use_line(Line{});
}

}  // namespace vantiro::link
