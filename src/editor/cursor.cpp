// cursor.cpp: the cursor's moves as transition tables over the ten column groups.
//
// Each key has one table, indexed by the current group. A horizontal move or
// a group jump is a short list of choices, the first whose condition holds
// wins; a vertical move walks the rows of the group and, past either end,
// takes the group's exit. The conditions are read at the moment of the move,
// since T changes whenever option bits are edited, loaded or read.
#include "editor/cursor.h"

#include <array>
#include <cstdint>

#include "editor/form.h"
#include "editor/form_tables.h"
#include "image/pager_image.h"
#include "image/settings_file.h"

namespace vantiro::editor {

int menu = 3;
int smenu = 0;
int pg = 0;

namespace {

constexpr int kGroups = 10;
constexpr int kCapcodeGroup = 3;

enum class If : uint8_t {
  never,  // what an unused slot of a list holds
  always,
  m,      // the messages can be edited
  not_c,  // not customer mode
  r,      // slot 0's rule letter is A..H, so the frame column is fixed
};

bool holds(If c) {
  switch (c) {
    case If::never: return false;
    case If::always: return true;
    case If::m: return settings::msg_edit == 1;
    case If::not_c: return settings::wri_mode != 2;
    case If::r: {
      const int letter = settings::rules[0] & 0xFF;
      return letter >= 'A' && letter <= 'H';
    }
  }
  return false;
}

// --- horizontal moves and group jumps --------------------------------------

constexpr int kStay = -1;  // no move: menu and smenu unchanged

struct Choice {
  If when;
  int group;      // kStay for no move
  bool keep_row;  // otherwise the row becomes 0
};

using Jump = std::array<Choice, 3>;  // first choice that holds; each list ends with an unconditional one

constexpr Choice to(int g) { return {If::always, g, false}; }
constexpr Choice row_kept(int g) { return {If::always, g, true}; }
constexpr Choice when(If c, int g) { return {c, g, false}; }
constexpr Choice stay() { return {If::always, kStay, false}; }

constexpr Jump kRight[kGroups] = {
    {row_kept(1)}, {row_kept(2)}, {row_kept(3)}, {row_kept(4)}, {row_kept(5)},
    {to(9)},
    {when(If::not_c, 8), stay()},
    {when(If::not_c, 8), stay()},
    {when(If::m, 6), stay()},
    {when(If::r, 1), to(0)},
};

constexpr Jump kLeft[kGroups] = {
    {to(9)},
    {when(If::r, 9), row_kept(0)},
    {row_kept(1)}, {row_kept(2)}, {row_kept(3)}, {row_kept(4)},
    {when(If::not_c, 8), stay()},
    {when(If::not_c, 8), stay()},
    {when(If::m, 6), stay()},
    {to(5)},
};

// Every column of the capcode table jumps alike.
constexpr Jump kTableToOmnibus = {to(9)};
constexpr Jump kTablePageDown = {when(If::m, 6), when(If::not_c, 8), to(9)};

constexpr Jump kPageDown[kGroups] = {
    kTablePageDown, kTablePageDown, kTablePageDown, kTablePageDown, kTablePageDown, kTablePageDown,
    {to(7)},
    {when(If::not_c, 8), to(9)},
    {to(9)},
    {to(3)},
};

constexpr Jump kPageUp[kGroups] = {
    kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus,
    {to(3)},
    {to(6)},
    {when(If::m, 7), to(3)},
    {when(If::not_c, 8), when(If::m, 7), to(3)},
};

constexpr Jump kTab[kGroups] = {
    kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus,
    {when(If::not_c, 8), to(7)},
    {to(3)},
    {when(If::m, 7), to(3)},
    {when(If::m, 6), when(If::not_c, 8), to(3)},
};

void jump(const Jump* table) {
  if (menu < 0 || menu >= kGroups) return;
  for (const Choice& c : table[menu]) {
    if (!holds(c.when)) continue;
    if (c.group == kStay) return;
    menu = c.group;
    if (!c.keep_row) smenu = 0;
    return;
  }
}

// --- vertical moves --------------------------------------------------------

constexpr int kSameGroup = -1;
constexpr int kLastFromBelow = -1;  // row 4 while slot 5 is the temporary slot, else 5
constexpr int kLastOption = -2;     // last option of the page shown

struct Exit {
  If when;
  int group;  // kSameGroup stays in the group
  int row;    // a row, kLastFromBelow or kLastOption
};

constexpr int kOptionRows = -1;  // as many rows as the page shown has options

struct Column {
  int rows;               // or kOptionRows
  bool passes_temporary;  // moving down skips slot 5 while it is the temporary slot
  Exit below[2];          // leaving past the last row; first that holds
  Exit above[2];          // leaving before row 0
};

constexpr Column kTable{6, true,
                        {{If::m, 6, 0}, {If::always, kSameGroup, 0}},
                        {{If::m, 7, 4}, {If::always, kSameGroup, kLastFromBelow}}};

constexpr Column kColumns[kGroups] = {
    kTable, kTable, kTable, kTable, kTable, kTable,
    {3, false, {{If::always, 7, 0}}, {{If::always, kCapcodeGroup, kLastFromBelow}}},
    {5, false, {{If::always, kCapcodeGroup, 0}}, {{If::always, 6, 2}}},
    {8, false, {{If::always, kCapcodeGroup, 0}}, {{If::always, kCapcodeGroup, kLastFromBelow}}},
    {kOptionRows, false, {{If::always, kSameGroup, 0}}, {{If::always, kSameGroup, kLastOption}}},
};

int rows_of(const Column& c) { return c.rows == kOptionRows ? mn_max[pg] : c.rows; }

int row_of(int row) {
  if (row == kLastFromBelow) return image::opt_temporary() ? 4 : 5;
  if (row == kLastOption) return mn_max[pg] - 1;
  return row;
}

void leave(const Exit (&exits)[2]) {
  for (const Exit& e : exits) {
    if (!holds(e.when)) continue;
    if (e.group != kSameGroup) menu = e.group;
    smenu = row_of(e.row);
    return;
  }
}

}  // namespace

void move_right() { jump(kRight); }
void move_left() { jump(kLeft); }
void move_rdwn() { jump(kPageDown); }
void move_rup() { jump(kPageUp); }
void move_tab() { jump(kTab); }

void move_down() {
  if (menu < 0 || menu >= kGroups) return;
  const Column& c = kColumns[menu];
  ++smenu;
  if (c.passes_temporary && smenu == 5 && image::opt_temporary()) smenu = 6;
  if (smenu > rows_of(c) - 1) leave(c.below);
}

void move_up() {
  if (menu < 0 || menu >= kGroups) return;
  const Column& c = kColumns[menu];
  --smenu;
  if (smenu < 0) leave(c.above);
}

// The settings file may ask for more pages than the form has; the switch
// stops at the last real page instead of drawing a table that is not there.
void page_switch() {
  if (settings::omni_page <= 1) return;
  const int pages = settings::omni_page < kOmniPages ? settings::omni_page : kOmniPages;
  if (++pg >= pages) pg = 0;
  clr_omn();
  if (menu == 9) smenu = 0;
}

void reset() {
  menu = kCapcodeGroup;
  smenu = 0;
  pg = 0;
}

}  // namespace vantiro::editor
