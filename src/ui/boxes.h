// boxes.h: double-line pop-up boxes over saved screen regions, and the screen frame.
//
// A box at (box_x, box_y) with interior x_size by y_size saves columns
// box_x .. box_x + x_size + 2 (one more than it covers) and rows
// box_y .. box_y + y_size + 1; box_make returns what lay there as a value,
// and box_recv puts it back. Each open box holds its own, so boxes nest to
// any depth and no box can overwrite another's.
#pragma once

#include <cstdint>

namespace vantiro::ui {

// The cells under one box, character then attribute, row by row.
struct SavedRegion {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool held = false;                     // false: the box did not fit the screen's size, nothing to put back
  uint8_t cells[4000] = {};              // a whole 80 x 25 screen at most
};

void title_box();                        // single-line frame round rows 3..24
void title_row(const char* text);        // row 1, columns 2..79 in 0x34: the product name, then text (cut to fit)
[[nodiscard]] SavedRegion box_make(int box_x, int box_y, int x_size, int y_size, int clr, const char* msg);  // clr 1: blank interior
void box_recv(const SavedRegion& under);  // the region as it was; again and again if called again

}  // namespace vantiro::ui
