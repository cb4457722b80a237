// file_report.h: a file the station could not load or save, told to the operator.
//
//   show_file_fault  the pending file_fault on row 25 with the error tone, then
//                    cleared; nothing when none is pending
#pragma once

namespace vantiro::shell {

void show_file_fault();

}  // namespace vantiro::shell
