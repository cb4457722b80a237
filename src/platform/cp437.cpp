#include "platform/cp437.h"

namespace vantiro::platform {

int cp437_from_unicode(char32_t u) {
  // Only the upper half: a typed glyph of a control code must not pass for that control key.
  for (int c = 0x80; c <= 0xFF; ++c)
    if (kCp437[c] == u) return c;
  return -1;
}

std::string cp437_utf8(const uint8_t* codes, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const char32_t u = kCp437[codes[i]];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace vantiro::platform
