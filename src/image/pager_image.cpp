/*
 * Keeps the image and the receive buffer as global int arrays and unpacks fields by shift and
 * mask. The field readers go through byte(), so they see only the low eight bits of an entry.
 */
#include "image/pager_image.h"

namespace vantiro::image {

int data_wri[512];
int data_red[512];

int byte(int k) { return data_wri[k] & 0xFF; }
int phase_no() { return (byte(kPhase) >> 4) & 3; }
int rule_group() { return (byte(kPhase) >> 6) & 3; }
int stnd_flag() { return (byte(kFrame2) >> 7) & 1; }
int frame1() { return byte(kFrame1) & 0x7F; }
int frame2() { return byte(kFrame2) & 0x7F; }
int collapse1() { return byte(kCollapse) & 7; }
int collapse2() { return (byte(kCollapse) >> 4) & 7; }
int slot_on(int slot) { return byte(kSlotAttr + slot) & 1; }
int slot_set(int slot) { return (byte(kSlotAttr + slot) >> 1) & 1; }
int opt_temporary() { return (byte(kOptTemporary) >> 2) & 1; }

int nibble(const Nibble& at) { return (byte(at.byte) >> at.shift) & 0x0F; }

long digits_value(const DigitMap& map) {
  long v = 0;
  for (const Nibble& at : map) v = 10 * v + nibble(at);
  return v;
}

void put_digits(const DigitMap& map, long n) {
  // Runs from the last digit back, so 123 is stored as 00123.
  for (int i = kDigits - 1; i >= 0; --i, n /= 10) {
    const Nibble& at = map[i];
    const int digit = static_cast<int>(n % 10);
    // Clears only the target nibble, so its neighbour in the byte survives: 0x5A with shift 4 and
    // digit 3 becomes 0x3A.
    data_wri[at.byte] = (byte(at.byte) & ~(0x0F << at.shift) & 0xFF) | digit << at.shift;
  }
}

std::string digits_text(const DigitMap& map, const int* image) {
  std::string s;
  for (const Nibble& at : map) s += "0123456789ABCDEF"[(image[at.byte] >> at.shift) & 0x0F];
  return s;
}

void reset() {
  for (int& b : data_wri) b = 0;
  for (int& b : data_red) b = 0;
}

}  // namespace vantiro::image
