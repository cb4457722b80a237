// text.h: small text forms shared by every layer that shows outside bytes.
//
//   printable  s with every control character (below 0x20, 0x7F, and the C1
//              controls U+0080..U+009F in UTF-8) as mark each ('?' unless told, "" drops them):
//              a path, device string or record cell reaches a terminal or a
//              spreadsheet with nothing it could act on; other bytes kept
//   hex_text   bytes as two upper-case hexadecimal digits each, no separator:
//              the one case of every hex image the program writes
//   hex_value  one hexadecimal digit (either case) as 0..15; -1 for any other character
//   is_hex     s is exactly n hexadecimal digits, either case
//   five_digits  a serial number's text: at least five decimal digits, zeros in front ("00042")
//   utf8_length  the length of the well-formed UTF-8 sequence at s[i], 0 where none starts
//              (a stray or broken byte); i < s.size()
//   is_utf8    s is well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantiro::platform {

std::string printable(std::string_view s, std::string_view mark = "?");
std::string hex_text(const uint8_t* bytes, size_t n);
std::string hex_text(const int* bytes, size_t n);  // the low 8 bits of each
int hex_value(char c);
bool is_hex(std::string_view s, size_t n);
std::string five_digits(long long v);
size_t utf8_length(std::string_view s, size_t i);
bool is_utf8(std::string_view s);

}  // namespace vantiro::platform
