#include "platform/cp437.h"

namespace vantiro::platform {

int cp437_from_unicode(char32_t u) {
  // Only the upper half: a typed glyph of a control code must not pass for that control key.
  for (int c = 0x80; c <= 0xFF; ++c)
    if (kCp437[c] == u) return c;
  return -1;
}

}  // namespace vantiro::platform
