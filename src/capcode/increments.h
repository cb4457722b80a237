// increments.h: stepping the image for the next pager after a good write.
#pragma once

namespace vantiro::capcode {

void serial_no_inc();                    // serial_no + 1, 99999 wraps to 00000
void capcode_inc();                      // slot 0 + 1, related slots kept in step; caller runs capcode_change
void step_next_pager();                  // after a good write: serial_no_inc if $S, capcodes if $I; capcode[] current

}  // namespace vantiro::capcode
