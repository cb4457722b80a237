// boxes.h: double-line pop-up boxes over saved screen regions, and the screen frame.
//
// A box at (box_x, box_y) with interior x_size by y_size saves columns
// box_x .. box_x + x_size + 2 (one more than it covers) and rows
// box_y .. box_y + y_size + 1 into save slot no; box_recv puts them back.
#pragma once

namespace vantiro::ui {

extern char text_buf[3][4000];           // save slots 0..2, all 0 at start

void title_box();                        // single-line frame round rows 3..24
void title_row(const char* text);        // row 1, columns 2..79 in 0x34: the product name, then text (cut to fit)
void box_make(int box_x, int box_y, int x_size, int y_size, int no, int clr, const char* msg);
void box_recv(int box_x, int box_y, int x_size, int y_size, int no);
void reset_boxes();                      // text_buf all 0

}  // namespace vantiro::ui
