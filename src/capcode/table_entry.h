// table_entry.h: typed entry of frame, collapse and capcode cells of the capcode table.
//
// Each acts on slot row (0..5, the row under the form's cursor): it opens its
// input box over the form with key_c as the first key and reads keys until
// Enter or Esc, then recalculates the table. A value out of range raises its
// error (ui::EditError) in the error box, which waits for a key.
#pragma once

namespace vantiro::capcode {

void frame_entry(int key_c, int row);     // 3 digits 0..127, then capcode_recalc(kFrameEdit)
void collapse_entry(int key_c, int row);  // one digit 0..7, then capcode_recalc(kCollapseEdit)
void capcode_entry(int key_c, int row);   // 9 characters, range test, then capcode_recalc(kCapcodeEdit)

}  // namespace vantiro::capcode
