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

Cursor cursor;

namespace {

constexpr int kGroups = kGroupCount;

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
    case If::m: return settings::current.msg_edit == 1;
    case If::not_c: return settings::current.wri_mode != settings::kCustomerMode;
    case If::r: {
      const int letter = settings::current.rules[0] & 0xFF;
      return letter >= 'A' && letter <= 'H';
    }
  }
  return false;
}

// --- horizontal moves and group jumps --------------------------------------

constexpr int kStay = -1;  // no move: cursor.menu and cursor.smenu unchanged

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

// Each table below has one entry per Group, in Group order.
constexpr Jump kRight[kGroups] = {
    {row_kept(kGroupCollapse)}, {row_kept(kGroupRule)}, {row_kept(kGroupCapcode)},
    {row_kept(kGroupOn)},       {row_kept(kGroupSet)},  {to(kGroupOmnibus)},
    {when(If::not_c, kGroupFactory), stay()},
    {when(If::not_c, kGroupFactory), stay()},
    {when(If::m, kGroupTurnon), stay()},
    {when(If::r, kGroupCollapse), to(kGroupFrame)},
};

constexpr Jump kLeft[kGroups] = {
    {to(kGroupOmnibus)},
    {when(If::r, kGroupOmnibus), row_kept(kGroupFrame)},
    {row_kept(kGroupCollapse)}, {row_kept(kGroupRule)}, {row_kept(kGroupCapcode)}, {row_kept(kGroupOn)},
    {when(If::not_c, kGroupFactory), stay()},
    {when(If::not_c, kGroupFactory), stay()},
    {when(If::m, kGroupTurnon), stay()},
    {to(kGroupSet)},
};

// Every column of the capcode table jumps alike.
constexpr Jump kTableToOmnibus = {to(kGroupOmnibus)};
constexpr Jump kTablePageDown = {when(If::m, kGroupTurnon), when(If::not_c, kGroupFactory), to(kGroupOmnibus)};

constexpr Jump kPageDown[kGroups] = {
    kTablePageDown, kTablePageDown, kTablePageDown, kTablePageDown, kTablePageDown, kTablePageDown,
    {to(kGroupUser)},
    {when(If::not_c, kGroupFactory), to(kGroupOmnibus)},
    {to(kGroupOmnibus)},
    {to(kGroupCapcode)},
};

constexpr Jump kPageUp[kGroups] = {
    kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus,
    {to(kGroupCapcode)},
    {to(kGroupTurnon)},
    {when(If::m, kGroupUser), to(kGroupCapcode)},
    {when(If::not_c, kGroupFactory), when(If::m, kGroupUser), to(kGroupCapcode)},
};

constexpr Jump kTab[kGroups] = {
    kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus, kTableToOmnibus,
    {when(If::not_c, kGroupFactory), to(kGroupUser)},
    {to(kGroupCapcode)},
    {when(If::m, kGroupUser), to(kGroupCapcode)},
    {when(If::m, kGroupTurnon), when(If::not_c, kGroupFactory), to(kGroupCapcode)},
};

void jump(const Jump* table) {
  if (cursor.menu < 0 || cursor.menu >= kGroups) return;
  for (const Choice& c : table[cursor.menu]) {
    if (!holds(c.when)) continue;
    if (c.group == kStay) return;
    cursor.menu = c.group;
    if (!c.keep_row) cursor.smenu = 0;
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
                        {{If::m, kGroupTurnon, 0}, {If::always, kSameGroup, 0}},
                        {{If::m, kGroupUser, 4}, {If::always, kSameGroup, kLastFromBelow}}};

constexpr Column kColumns[kGroups] = {
    kTable, kTable, kTable, kTable, kTable, kTable,
    {3, false, {{If::always, kGroupUser, 0}}, {{If::always, kGroupCapcode, kLastFromBelow}}},
    {5, false, {{If::always, kGroupCapcode, 0}}, {{If::always, kGroupTurnon, 2}}},
    {8, false, {{If::always, kGroupCapcode, 0}}, {{If::always, kGroupCapcode, kLastFromBelow}}},
    {kOptionRows, false, {{If::always, kSameGroup, 0}}, {{If::always, kSameGroup, kLastOption}}},
};

int rows_of(const Column& c) { return c.rows == kOptionRows ? mn_max[cursor.pg] : c.rows; }

int row_of(int row) {
  if (row == kLastFromBelow) return image::opt_temporary() ? 4 : 5;
  if (row == kLastOption) return mn_max[cursor.pg] - 1;
  return row;
}

void leave(const Exit (&exits)[2]) {
  for (const Exit& e : exits) {
    if (!holds(e.when)) continue;
    if (e.group != kSameGroup) cursor.menu = e.group;
    cursor.smenu = row_of(e.row);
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
  if (cursor.menu < 0 || cursor.menu >= kGroups) return;
  const Column& c = kColumns[cursor.menu];
  ++cursor.smenu;
  if (c.passes_temporary && cursor.smenu == 5 && image::opt_temporary()) cursor.smenu = 6;
  if (cursor.smenu > rows_of(c) - 1) leave(c.below);
}

void move_up() {
  if (cursor.menu < 0 || cursor.menu >= kGroups) return;
  const Column& c = kColumns[cursor.menu];
  --cursor.smenu;
  if (cursor.smenu < 0) leave(c.above);
}

// The settings file may ask for more pages than the form has; the switch
// stops at the last real page instead of drawing a table that is not there.
void page_switch() {
  if (settings::current.omni_page <= 1) return;
  const int pages = settings::current.omni_page < kOmniPages ? settings::current.omni_page : kOmniPages;
  if (++cursor.pg >= pages) cursor.pg = 0;
  clr_omn();
  if (cursor.menu == kGroupOmnibus) cursor.smenu = 0;
}

void reset() { cursor = Cursor{}; }

}  // namespace vantiro::editor
