#include "editor/cursor.h"
namespace vantiro::editor {
int menu = 3, smenu = 0, pg = 0;
void move_right() {}
void move_left() {}
void move_down() {}
void move_up() {}
void move_rdwn() {}
void move_rup() {}
void move_tab() {}
void page_switch() {}
void reset() {}
}
