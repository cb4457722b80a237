// cursor.h: the form's one cursor and its moves over what can be edited now.
//
// menu is the column group 0..9 (0 frame, 1 collapse, 2 rule, 3 capcode,
// 4 ON, 5 SET, 6 turn-on message, 7 user message, 8 factory data, 9 omnibus),
// smenu the row within it, pg the omnibus page shown.
#pragma once

namespace vantiro::editor {

extern int menu;                         // initially 3
extern int smenu;                        // initially 0
extern int pg;                           // initially 0

void move_right();
void move_left();
void move_down();
void move_up();
void move_rdwn();                        // PgDn
void move_rup();                         // PgUp
void move_tab();
void page_switch();                      // Home: next omnibus page when omni_page > 1
void reset();

}  // namespace vantiro::editor
