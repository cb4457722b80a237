#include "capcode/increments.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "capcode/capcode.h"
#include "capcode/arith.h"
#include "image/pager_image.h"
#include "image/settings_file.h"

namespace vantiro::capcode {

namespace {

constexpr int kMaxPhaseSteps = 12;  // enough to reach any phase from any low pair

}  // namespace

Stepping stepping() {
  Stepping s;
  s.serial = settings::current.sn_inc == 1;
  s.capcodes = settings::current.cap_inc == 1;
  for (int k = 0; k < 6; ++k) s.letters[k] = settings::current.rules[k] & 0xFF;
  return s;
}

// Nibbles count at face value, so a stray A..F from a pager simply overflows
// into the wrap to 00000.
void serial_no_inc(image::Image& img) {
  long sn = image::digits_value(img, image::kSerialDigits) + 1;
  if (sn > 99999) sn = 0;
  image::put_digits(img, image::kSerialDigits, sn);
}

// Slot 0 leads whatever its SET bit. A slot whose step is held back gets its
// old value again; at the ceiling that is not the clamped value minus one.
void capcode_inc(image::Image& img, Capcodes& capcode, const std::array<int, 6>& letter) {
  if (letter[0] > 'D') {
    for (int32_t& c : capcode) c = clamp_cap(wrap_add(c, 1));
    return;
  }
  capcode[0] = clamp_cap(wrap_add(capcode[0], 1));
  const int32_t c0 = capcode[0];
  const int phs = phase_of(c0);
  const int cap = low_pair(c0);
  const int fr = frame_of(c0);
  img[image::kPhase] = static_cast<uint8_t>((img[image::kPhase] & 0xCF) | (phs << 4));
  img[image::kFrame1] = static_cast<uint8_t>((img[image::kFrame1] & 0x80) | fr);  // keeps bit 7, unlike the editors

  int j = 0;
  for (int k = 1; k < 6; ++k) {
    const int off = letter[k] - 'A';
    const int32_t before = capcode[k];
    capcode[k] = clamp_cap(wrap_add(capcode[k], 1));
    const int32_t b = wrap_add(capcode[k], -off);
    if (image::slot_set(img, k) == 0) {
      if (phase_of(b) != phs || frame_of(b) != fr) capcode[k] = before;
      continue;
    }
    if (j == 0) j = k;
    if (phase_of(b) == phs) continue;
    if (cap >= low_pair(b)) {
      capcode[k] = before;
      continue;
    }
    for (int n = 0; n < kMaxPhaseSteps; ++n) {
      capcode[k] = wrap_add(capcode[k], 1);
      if (phase_of(wrap_add(capcode[k], -off)) == phs) break;
    }
  }
  const int f2 = j != 0 ? frame_of(wrap_add(capcode[j], -(letter[j] - 'A'))) : image::frame1(img);
  img[image::kFrame2] = static_cast<uint8_t>((img[image::kFrame2] & 0x80) | (f2 & 0x7F));
}

void step_next_pager(image::Image& img, Capcodes& caps, const Stepping& s) {
  if (s.serial) serial_no_inc(img);
  if (s.capcodes) {
    capcode_inc(img, caps, s.letters);
    encode(img, caps);
  }
}

namespace {

// The form's document and working list, stepped as values and put back.
template <typename Step>
void on_document(Step step) {
  image::Image img = image::current();
  Capcodes caps;
  std::copy(std::begin(capcode), std::end(capcode), caps.begin());
  step(img, caps);
  image::make_current(img);
  std::copy(caps.begin(), caps.end(), capcode);
}

}  // namespace

void serial_no_inc() {
  on_document([](image::Image& img, Capcodes&) { serial_no_inc(img); });
}

void capcode_inc() {
  on_document([](image::Image& img, Capcodes& caps) { capcode_inc(img, caps, stepping().letters); });
}

void step_next_pager() {
  on_document([](image::Image& img, Capcodes& caps) { step_next_pager(img, caps, stepping()); });
}

}  // namespace vantiro::capcode
