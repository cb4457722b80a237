#include "image/pager_image.h"

namespace vantiro::image {

int data_wri[512];

namespace {

Image low_bytes(const int* from) {
  Image img;
  for (int k = 0; k < kImageBytes; ++k) img[k] = static_cast<uint8_t>(from[k] & 0xFF);
  return img;
}

}  // namespace

Image current() { return low_bytes(data_wri); }

void make_current(const Image& img) {
  for (int k = 0; k < kImageBytes; ++k) data_wri[k] = img[k];
}

int byte(int k) { return data_wri[k] & 0xFF; }
int phase_no() { return phase_no(current()); }
int rule_group() { return rule_group(current()); }
int stnd_flag() { return stnd_flag(current()); }
int frame1() { return frame1(current()); }
int frame2() { return frame2(current()); }
int collapse1() { return collapse1(current()); }
int collapse2() { return collapse2(current()); }
int slot_on(int slot) { return slot_on(current(), slot); }
int slot_set(int slot) { return slot_set(current(), slot); }
int opt_temporary() { return opt_temporary(current()); }

int nibble(const Image& img, const Nibble& at) { return (img[at.byte] >> at.shift) & 0x0F; }

long digits_value(const Image& img, const DigitMap& map) {
  long v = 0;
  for (const Nibble& at : map) v = 10 * v + nibble(img, at);
  return v;
}

void put_digits(Image& img, const DigitMap& map, long n) {
  for (int i = kDigits - 1; i >= 0; --i, n /= 10) {
    const Nibble& at = map[i];
    const int digit = static_cast<int>(n % 10);
    img[at.byte] = static_cast<uint8_t>((img[at.byte] & ~(0x0F << at.shift) & 0xFF) | digit << at.shift);
  }
}

std::string digits_text(const DigitMap& map, const Image& img) {
  std::string s;
  for (const Nibble& at : map) s += "0123456789ABCDEF"[nibble(img, at)];
  return s;
}

int nibble(const Nibble& at) { return nibble(current(), at); }

long digits_value(const DigitMap& map) { return digits_value(current(), map); }

void put_digits(const DigitMap& map, long n) {
  Image img = current();
  put_digits(img, map, n);
  make_current(img);
}

std::string digits_text(const DigitMap& map, const int* image) {
  std::string s;
  for (const Nibble& at : map) s += "0123456789ABCDEF"[(image[at.byte] >> at.shift) & 0x0F];
  return s;
}

void reset() {
  for (int& b : data_wri) b = 0;
}

}  // namespace vantiro::image
