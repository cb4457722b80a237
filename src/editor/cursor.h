// cursor.h: the form's one cursor and its moves over what can be edited now.
//
// The cursor is one value: menu is the column group (a Group), smenu the
// row within it, pg the omnibus page shown.
#pragma once

namespace vantiro::editor {

// The column groups of the form. Groups 0..5 are the columns of the capcode
// table (rows = slots 0..5); capcode::Edit numbers its edits alike.
enum Group : int {
  kGroupFrame = 0,
  kGroupCollapse = 1,
  kGroupRule = 2,
  kGroupCapcode = 3,
  kGroupOn = 4,
  kGroupSet = 5,
  kGroupTurnon = 6,                      // turn-on message lines
  kGroupUser = 7,                        // user message lines
  kGroupFactory = 8,                     // factory data
  kGroupOmnibus = 9,                     // options of the omnibus page shown
  kGroupCount,
};

struct Cursor {
  int menu = kGroupCapcode;
  int smenu = 0;
  int pg = 0;
};
extern Cursor cursor;                    // the form's: where the next key edits

void move_right();
void move_left();
void move_down();
void move_up();
void move_rdwn();                        // PgDn
void move_rup();                         // PgUp
void move_tab();
void page_switch();                      // Home: next omnibus page when omni_page > 1
void reset();                            // cursor back to its start value

}  // namespace vantiro::editor
