// operator.h: who runs the station, carried by the job into each row it stores.
//
//   operator_name      a name as typed (or sent by a barcode scanner in keyboard mode)
//                      made fit for the record: blanks trimmed at both ends, control
//                      characters dropped, at most kMaxOperator bytes
#pragma once
#include <string>

namespace vantiro::job {

constexpr size_t kMaxOperator = 64;

std::string operator_name(const std::string& typed);

}  // namespace vantiro::job
