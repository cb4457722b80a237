// decimal.h: the numbers typed into fields and kept in the settings file, read by one set of rules.
//
//   parse_decimal  blanks, an optional sign, then digits up to the first other
//                  character; a value beyond int stops at its limits. false when no digit stands there.
//                  Blanks::spaces skips only ' ' (the typed fields of the capcode
//                  table), Blanks::white_space any white space (the settings
//                  file and the factory fields, read as "%d" has always read them).
//   parse_digit    white space, then exactly one digit of base 10 or 16: the
//                  one-character factory fields ("%1d", "%1X"). false without one.
//   digit_value    c as a digit of base 10 or 16 (either case), or -1
#pragma once

namespace vantiro::image {

enum class Blanks { spaces, white_space };

bool parse_decimal(const char* p, Blanks skip, int* out);
bool parse_digit(const char* p, int base, int* out);
int digit_value(char c, int base);

}  // namespace vantiro::image
