// recalc.h: keeping the slots, frames and phase in step after an edit of the capcode table.
#pragma once

namespace vantiro::capcode {

// type is the column group of the edit: 0 frame, 1 collapse, 2 rule, 3 capcode, 5 SET toggle.
// Rejected capcodes raise " Frame error " / " Phase error " through ui::err_box.
void capcode_recalc(int type);

}  // namespace vantiro::capcode
