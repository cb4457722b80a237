#include "capcode/increments.h"

#include <cstdint>

#include "capcode/capcode.h"
#include "capcode/arith.h"
#include "image/pager_image.h"
#include "image/settings_file.h"

namespace vantiro::capcode {

namespace {

constexpr int kMaxPhaseSteps = 12;  // enough to reach any phase from any low pair

}  // namespace

// Nibbles count at face value, so a stray A..F from a pager simply overflows
// into the wrap to 00000.
void serial_no_inc() {
  long sn = image::digits_value(image::kSerialDigits) + 1;
  if (sn > 99999) sn = 0;
  image::put_digits(image::kSerialDigits, sn);
}

// Slot 0 leads whatever its SET bit. A slot whose step is held back gets its
// old value again; at the ceiling that is not the clamped value minus one.
void capcode_inc() {
  if (letter(0) > 'D') {
    for (int32_t& c : capcode) c = clamp_cap(wrap_add(c, 1));
    return;
  }
  capcode[0] = clamp_cap(wrap_add(capcode[0], 1));
  const int32_t c0 = capcode[0];
  const int phs = phase_of(c0);
  const int cap = low_pair(c0);
  const int fr = frame_of(c0);
  put_byte(image::kPhase, (image::byte(image::kPhase) & 0xCF) | (phs << 4));
  put_byte(image::kFrame1, (image::byte(image::kFrame1) & 0x80) | fr);  // keeps bit 7, unlike the editors

  int j = 0;
  for (int k = 1; k < 6; ++k) {
    const int off = letter(k) - 'A';
    const int32_t before = capcode[k];
    capcode[k] = clamp_cap(wrap_add(capcode[k], 1));
    const int32_t b = wrap_add(capcode[k], -off);
    if (image::slot_set(k) == 0) {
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
  set_frame2(j != 0 ? frame_of(wrap_add(capcode[j], -(letter(j) - 'A'))) : image::frame1());
}

void step_next_pager() {
  if (settings::sn_inc == 1) serial_no_inc();
  if (settings::cap_inc == 1) {
    capcode_inc();
    capcode_change();
  }
}

}  // namespace vantiro::capcode
