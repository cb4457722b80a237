// recalc.h: keeping the slots, frames and phase in step after an edit of the capcode table.
#pragma once

namespace vantiro::capcode {

// What was edited: the cursor group of the cell (editor/cursor.h numbers them alike).
enum Edit : int {
  kFrameEdit = 0,
  kCollapseEdit = 1,
  kRuleEdit = 2,
  kCapcodeEdit = 3,
  kSetToggle = 5,
};

// Brings the list and the image in step after an edit of type on slot row
// (0..5, the row under the form's cursor). A rejected capcode opens the
// error box (kFrameError or kPhaseError) until a key, and leaves the image alone.
void capcode_recalc(int type, int row);

}  // namespace vantiro::capcode
