// field_edit.cpp: changing the field under the cursor, typed or toggled.
//
// The typed editors of the capcode table belong to the capcode module; this
// file dispatches to them and owns the message lines and the toggles. Which
// groups are reachable (messages locked, customer mode) is the cursor's
// business, so nothing here looks at the write mode or msg_edit.
#include "editor/field_edit.h"

#include "capcode/recalc.h"
#include "capcode/rules.h"
#include "capcode/table_entry.h"
#include "editor/cursor.h"
#include "editor/factory_data.h"
#include "editor/form_tables.h"
#include "image/pager_image.h"
#include "ui/boxes.h"
#include "ui/line_input.h"

namespace vantiro::editor {

namespace {

using image::byte;
using image::data_wri;

constexpr const char* kInputTitle = " Input ";

// The input box opens on the row just below the line being edited.
struct MessageLine {
  int box_row;     // top row of the box for line 0
  int box_width;   // interior
  int length;      // characters per line
  int first_byte;  // line l starts at first_byte + length * l
};

constexpr MessageLine kTurnonLine{14, 14, 12, image::kTurnonMsg};
constexpr MessageLine kUserLine{19, 10, 8, image::kUserMsg};

// Retyped from empty with blanks as fill, so untyped places store blanks and
// the whole line is replaced; Esc leaves the image alone.
void edit_message_line(const MessageLine& m, int key_c, int line) {
  const int top = m.box_row + line;
  const ui::SavedRegion under = ui::box_make(10, top, m.box_width, 1, 1, kInputTitle);
  ui::LineBuffer buff{};
  if (ui::char_input(12, top + 1, m.length, key_c, ' ', buff) == 1) {
    const int first = m.first_byte + m.length * line;
    for (int j = 0; j < m.length; ++j) data_wri[first + j] = static_cast<unsigned char>(buff[j]);
  }
  ui::box_recv(under);
}

void turnon_line(int key_c, int line) { edit_message_line(kTurnonLine, key_c, line); }
void user_line(int key_c, int line) { edit_message_line(kUserLine, key_c, line); }
void factory_row(int key_c, int) { factory_set(key_c); }

// The editor of each group, given the first key and the cursor's row.
using Editor = void (*)(int key_c, int row);

constexpr Editor kEditors[kGroupCount] = {
    capcode::frame_entry, capcode::collapse_entry, capcode::rule_entry, capcode::capcode_entry,
    nullptr,              nullptr,                 turnon_line,         user_line,
    factory_row,          nullptr,
};

constexpr bool same_number(capcode::Edit e, Group g) { return static_cast<int>(e) == static_cast<int>(g); }
static_assert(same_number(capcode::kFrameEdit, kGroupFrame) && same_number(capcode::kCollapseEdit, kGroupCollapse) &&
                  same_number(capcode::kRuleEdit, kGroupRule) && same_number(capcode::kCapcodeEdit, kGroupCapcode) &&
                  same_number(capcode::kSetToggle, kGroupSet),
              "a recalculation is told the group of the cell that was edited");

constexpr int kOn = 1;
constexpr int kSet = 2;

// Slot 0 is always on and in set 1, whatever was toggled.
void toggle(int bit) {
  const int k = image::kSlotAttr + cursor.smenu;
  data_wri[k] = byte(k) ^ bit;
  data_wri[image::kSlotAttr] = (byte(image::kSlotAttr) & ~(kOn | kSet)) | kOn;
}

// The option's value goes up by one and wraps from its mask to 0; the
// other bits of its byte stay. While slot 5 is the temporary slot, any
// option change switches it on.
void step_option() {
  const OmnibusOption& o = omn[cursor.pg][cursor.smenu];
  const int b = byte(o.byte);
  const int field = o.mask << o.shift;
  data_wri[o.byte] = ((b + (1 << o.shift)) & field) | (b & (field ^ 0xFF));
  if (image::opt_temporary()) data_wri[image::kSlotAttr + 5] = byte(image::kSlotAttr + 5) | kOn;
}

}  // namespace

void edit_data(int key_c) {
  if (cursor.menu < 0 || cursor.menu >= kGroupCount || !kEditors[cursor.menu]) return;
  kEditors[cursor.menu](key_c, cursor.smenu);
}

void edit_onoff() {
  switch (cursor.menu) {
    case kGroupOn:
      toggle(kOn);
      break;
    case kGroupSet:
      toggle(kSet);
      capcode::capcode_recalc(capcode::kSetToggle, cursor.smenu);
      break;
    case kGroupOmnibus:
      step_option();
      break;
    default:
      break;
  }
}

}  // namespace vantiro::editor
