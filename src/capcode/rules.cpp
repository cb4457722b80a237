/*
 * Rule letters tie slots 1..5 to slot 0. One path works them out from an image and its capcode
 * list and stores them in the settings; the other takes a typed letter for one row, updates the
 * image's phase and frame bytes and the list, then has capcode_recalc bring the table in step.
 * Both end by saving the settings file.
 */
#include "capcode/rules.h"

#include <algorithm>
#include <iterator>

#include "capcode/capcode.h"
#include "capcode/arith.h"
#include "capcode/recalc.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "ui/alerts.h"
#include "ui/boxes.h"
#include "ui/line_input.h"

namespace vantiro::capcode {

namespace {

// Offset 0..3 of capcode x against slot 0's c0. Exact matches come first; then
// the first of x-3, x-2, x-1 whose frame is slot 0's frame decides alone: with
// the phase test, a phase mismatch there gives 0 and no smaller offset is tried.
int derive_offset(int32_t x, int32_t c0, int f0, bool phase_test, int p) {
  for (int d = 3; d >= 0; --d)
    if (wrap_add(x, -d) == c0) return d;
  // With f0 = 62 and p = 2, x = 1010 gives b = 1007 at d = 3, frame 62 but phase 3: the result is
  // 0 with the phase test, 3 without.
  for (int d = 3; d >= 1; --d) {
    int32_t b = wrap_add(x, -d);
    if (frame_of(b) == f0) return !phase_test || phase_of(b) == p ? d : 0;
  }
  return 0;
}

bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }

}  // namespace

void rule_derive(const image::Image& img, const Capcodes& capcode, int out[6]) {
  int s = image::stnd_flag(img);
  int p = image::phase_no(img);
  bool any_phase = image::rule_group(img) != 0;
  int32_t c0 = capcode[0];
  int f0 = frame_of(c0);
  if (s == 0) {
    int first = any_phase ? 'E' : 'A';
    out[0] = first;
    for (int k = 1; k < 6; ++k) out[k] = first + derive_offset(capcode[k], c0, f0, !any_phase, p);
  } else {
    int all = any_phase ? 'Y' : 'U' + p;
    for (int k = 0; k < 6; ++k) out[k] = all;
  }
}

void rule_derive(int out[6]) {
  Capcodes caps;
  std::copy(std::begin(capcode), std::end(capcode), caps.begin());
  rule_derive(image::current(), caps, out);
}

void rule_set() {
  rule_derive(settings::current.rules);
  image::fileini_save();
}

void rule_entry(int key_c, int row) {
  const ui::SavedRegion under = ui::box_make(14, row + 6, 5, 1, 1, inp_menu);
  int ch = 0;
  ui::LineBuffer buff{};
  if (ui::char_input(17, row + 7, 1, key_c, ' ', buff) == 1) {
    ch = static_cast<unsigned char>(buff[0]);
    if (in(ch, 'a', 'z')) ch -= 'a' - 'A';
  }
  ui::box_recv(under);
  // No letter was entered, so image, list and settings stay as they were.
  if (ch == 0) return;

  const int r0 = letter(0);
  bool accepted = false;
  bool reset_table = false;
  int b115 = image::byte(image::kPhase) & 0x0F;  // opt_time_out_cycle survives every case
  int32_t c0 = capcode[0];
  if (row == 0) {
    if (ch == 'A') {
      accepted = true;
      reset_table = !in(r0, 'A', 'D');
      put_byte(image::kPhase, b115 | (phase_of(c0) << 4));
      set_frame1(frame_of(c0));
      put_byte(image::kFrame2, image::byte(image::kFrame2) & 0x7F);
    } else if (ch == 'E') {
      accepted = true;
      reset_table = !in(r0, 'E', 'H');
      // Bits 4..5 become 0, since E..H are matched on frame alone.
      put_byte(image::kPhase, b115 | 0x40);
      set_frame1(frame_of(c0));
      put_byte(image::kFrame2, image::byte(image::kFrame2) & 0x7F);
    } else if (in(ch, 'U', 'X')) {
      accepted = reset_table = true;
      put_byte(image::kPhase, b115 | ((ch - 'U') << 4));
      put_byte(image::kFrame2, image::byte(image::kFrame2) | 0x80);
    } else if (ch == 'Y') {
      accepted = reset_table = true;
      put_byte(image::kPhase, b115 | 0x40);
      put_byte(image::kFrame2, image::byte(image::kFrame2) | 0x80);
    }
  } else {
    // Rows 1..5 must stay in row 0's family, so none takes a letter while row 0 holds U..Y.
    accepted = (in(ch, 'A', 'D') && in(r0, 'A', 'D')) || (in(ch, 'E', 'H') && in(r0, 'E', 'H'));
  }

  if (!accepted) {
    ui::err_box(ui::kRuleError);
    return;
  }
  if (reset_table) {
    // Runs after the branches above because it copies the frame1 they may have just set and keeps
    // the bit 7 they put in frame2.
    set_frame2(image::byte(image::kFrame1));
    for (int k = 0; k < 6; ++k) {
      settings::current.rules[k] = ch;
      capcode[k] = capcode[0];
    }
  } else {
    settings::current.rules[row] = ch;
  }
  // The letter must be stored first: the recalculation reads it from the settings, then encodes
  // the list into the image.
  capcode_recalc(kRuleEdit, row);
  image::fileini_save();
}

}  // namespace vantiro::capcode
