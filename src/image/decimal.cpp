/*
 * Reads the number at the start of a NUL-terminated string, with digit_value as the one test of
 * what counts as a digit; on false *out is left untouched.
 */
#include "image/decimal.h"

#include <cctype>
#include <climits>

namespace vantiro::image {

namespace {

bool is_blank(char c, Blanks skip) {
  return skip == Blanks::spaces ? c == ' ' : std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

int digit_value(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_decimal(const char* p, Blanks skip, int* out) {
  while (is_blank(*p, skip)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (digit_value(*p, 10) < 0) return false;
  long long v = 0;
  // Once v passes INT_MAX further digits are skipped, so v cannot overflow long long: 99999999999
  // stops at 9999999999 and is cut to INT_MAX.
  for (; digit_value(*p, 10) >= 0; ++p)
    if (v <= INT_MAX) v = v * 10 + (*p - '0');
  if (neg) v = -v;
  *out = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
  return true;
}

bool parse_digit(const char* p, int base, int* out) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const int d = digit_value(*p, base);
  if (d < 0) return false;
  *out = d;
  return true;
}

}  // namespace vantiro::image
