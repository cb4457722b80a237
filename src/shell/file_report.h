// file_report.h: a file the station could not load or save, told to the operator.
//
//   show_file_fault  the pending file_fault on row 25 with the error tone, then
//                    cleared; nothing when none is pending
//   quit_unsaved     1 after an auto save on quit has failed: the next quit
//                    goes without saving
//   reset_file_report  quit_unsaved back to 0
#pragma once

namespace vantiro::shell {

extern int quit_unsaved;

void show_file_fault();
void reset_file_report();

}  // namespace vantiro::shell
