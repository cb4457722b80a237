#include "capcode/table_entry.h"

#include <cstdint>

#include "capcode/capcode.h"
#include "capcode/arith.h"
#include "capcode/recalc.h"
#include "image/decimal.h"
#include "image/pager_image.h"
#include "ui/alerts.h"
#include "ui/boxes.h"
#include "ui/line_input.h"

namespace vantiro::capcode {

namespace {

// The number at the start of buff, blanks skipped; false when no digit was found.
bool parse_number(const ui::LineBuffer& buff, int32_t& out) {
  int v = 0;
  if (!image::parse_decimal(buff.data(), image::Blanks::spaces, &v)) return false;
  out = v;
  return true;
}

bool row_in_set2(int row) { return image::slot_set(row) != 0; }

}  // namespace

void frame_entry(int key_c, int row) {
  const ui::SavedRegion under = ui::box_make(10, row + 6, 5, 1, 1, inp_menu);
  bool good = true;  // Escape stores nothing and still counts as good
  ui::LineBuffer buff{};
  if (ui::char_input(12, row + 7, 3, key_c, 0, buff) == 1) {
    int32_t n = 0;
    good = parse_number(buff, n) && n >= 0 && n <= 127;
    if (good) {
      if (row_in_set2(row))
        set_frame2(n);
      else
        set_frame1(n);
    }
  }
  ui::box_recv(under);
  if (good)
    capcode_recalc(kFrameEdit, row);
  else
    ui::err_box(ui::kFrameSpecError);
}

void collapse_entry(int key_c, int row) {
  const ui::SavedRegion under = ui::box_make(14, row + 6, 5, 1, 1, inp_menu);
  bool good = true;
  ui::LineBuffer buff{};
  if (ui::char_input(17, row + 7, 1, key_c, 0, buff) == 1) {
    int32_t n = 0;
    good = parse_number(buff, n) && n >= 0 && n <= 7;
    if (good) {
      int b = image::byte(image::kCollapse);
      put_byte(image::kCollapse, row_in_set2(row) ? (b & 0x8F) | (n << 4) : (b & 0xF8) | n);
    }
  }
  ui::box_recv(under);
  if (good)
    capcode_recalc(kCollapseEdit, row);
  else
    ui::err_box(ui::kCollapseSpecError);
}

// The typed value goes into the list only; the image follows through a
// recalculation that accepts it. Escape or a text without digits re-tests
// the value already in the list.
void capcode_entry(int key_c, int row) {
  const ui::SavedRegion under = ui::box_make(15, row + 6, 11, 1, 1, input_menu);
  ui::LineBuffer buff{};
  if (ui::char_input(17, row + 7, 9, key_c, 0, buff) == 1) {
    int32_t n = 0;
    if (parse_number(buff, n)) capcode[row] = n;
  }
  ui::box_recv(under);
  if (!is_valid(capcode[row])) {
    ui::err_box(ui::kCapcodeSpecError);
    return;
  }
  capcode_recalc(kCapcodeEdit, row);
}

}  // namespace vantiro::capcode
