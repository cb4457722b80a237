#include "capcode/capcode.h"

#include <algorithm>
#include <iterator>

#include "image/pager_image.h"

namespace vantiro::capcode {

int32_t capcode[6];

bool is_short(int32_t x) { return x >= 1 && x <= kShortMax; }
bool is_valid(int32_t x) { return is_short(x) || (x >= kLongMin && x <= kCapMax); }
int frame_of(int32_t x) { return (x >> 4) & 0x7F; }
int phase_of(int32_t x) { return (x >> 2) & 3; }
int low_pair(int32_t x) { return x & 3; }
int32_t clamp_cap(int32_t x) { return x > kCapMax ? kCapMax : x; }

namespace {

constexpr uint32_t kShortBias = 32768;     // short form stores capcode + 0x8000
constexpr uint32_t kLongBias = 2068480;    // 0x1F9000: long form base, address1 counts from 1

void put_slot(image::Image& img, int k, uint32_t w1, uint32_t w2) {
  img[4 * k] = static_cast<uint8_t>(w1 & 0xFF);
  img[4 * k + 1] = static_cast<uint8_t>((w1 >> 8) & 0xFF);
  img[4 * k + 2] = static_cast<uint8_t>(w2 & 0xFF);
  img[4 * k + 3] = static_cast<uint8_t>((w2 >> 8) & 0xFF);
}

}  // namespace

// Slots from a pager or a file may hold forms the encoder never makes; they
// decode as computed (wrapping), and capcode_change later leaves them alone
// unless the value happens to be valid.
Capcodes decode(const image::Image& img) {
  Capcodes caps;
  for (int k = 0; k < 6; ++k) {
    uint32_t a1 = static_cast<uint32_t>(img[4 * k]) + 256u * static_cast<uint32_t>(img[4 * k + 1]);
    uint32_t a2 = static_cast<uint32_t>(img[4 * k + 2]) + 256u * static_cast<uint32_t>(img[4 * k + 3]);
    uint32_t v = a2 < 32 ? a2 * 65536u + a1 - kShortBias : (65535u - a2) * 32768u + a1 + kLongBias;
    caps[k] = static_cast<int32_t>(v);
  }
  return caps;
}

// An invalid entry never reaches the image: its slot keeps the old bytes,
// which the next decode brings back into the list.
void encode(image::Image& img, const Capcodes& caps) {
  for (int k = 0; k < 6; ++k) {
    int32_t x = caps[k];
    if (is_short(x)) {
      uint32_t a = static_cast<uint32_t>(x) + kShortBias;
      put_slot(img, k, a & 0xFFFF, (a >> 16) & 0x1F);
    } else if (x >= kLongMin && x <= kCapMax) {
      int32_t d = x - 2068481;  // positive here, so division and remainder are plain
      int32_t q = d / 32768;
      int32_t r = d % 32768;
      put_slot(img, k, static_cast<uint32_t>(r + 1), static_cast<uint32_t>(65535 - q));
    }
  }
}

void capcode_convert() {
  const Capcodes caps = decode(image::current());
  std::copy(caps.begin(), caps.end(), capcode);
}

void capcode_change() {
  image::Image img = image::current();
  Capcodes caps;
  std::copy(std::begin(capcode), std::end(capcode), caps.begin());
  encode(img, caps);
  image::make_current(img);
}

void reset() {
  for (int32_t& c : capcode) c = 0;
}

}  // namespace vantiro::capcode
