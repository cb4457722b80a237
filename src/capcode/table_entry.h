// table_entry.h: typed entry of frame, collapse and capcode cells of the capcode table.
#pragma once

namespace vantiro::capcode {

void frame_entry(int key_c);             // menu 0: 3 digits 0..127, then capcode_recalc(0)
void collapse_entry(int key_c);          // menu 1: one digit 0..7, then capcode_recalc(1)
void capcode_entry(int key_c);           // menu 3: 9 characters, range test, then capcode_recalc(3)

}  // namespace vantiro::capcode
