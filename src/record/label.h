// label.h: the label for one record row: serial number, slot-0 capcode, order,
// date (UTC) and a Code 128 barcode of the serial number.
//
//   label_zpl   the label in ZPL for a label printer; every field is hex-escaped
//               (^FH) past printable ASCII, so no text of the row is a command
//   label_text  the same fields as lines for people, control characters as '?'
#pragma once
#include <string>

#include "record/record.h"

namespace vantiro::record {

std::string label_zpl(const Entry& e);
std::string label_text(const Entry& e);

}  // namespace vantiro::record
