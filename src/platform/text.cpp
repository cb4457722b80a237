#include "platform/text.h"

#include <cstdio>

namespace vantiro::platform {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

void put_hex(std::string& s, unsigned b) {
  s += kHexDigits[(b >> 4) & 15];
  s += kHexDigits[b & 15];
}
}  // namespace

std::string printable(std::string_view s, std::string_view mark) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      out += mark;
    } else if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80) {
      out += mark;  // U+0080..U+009F: the C1 controls, CSI among them, which a UTF-8 terminal may obey
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string hex_text(const uint8_t* bytes, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) put_hex(s, bytes[i]);
  return s;
}

std::string hex_text(const int* bytes, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) put_hex(s, static_cast<unsigned>(bytes[i]) & 0xFF);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_hex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (hex_value(c) < 0) return false;
  return true;
}

std::string five_digits(long long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%05lld", v);
  return buf;
}

size_t utf8_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte; the rest are always 0x80..0xBF
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // the surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace vantiro::platform
