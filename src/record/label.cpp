// label.cpp: a record row as a label.
//
// The label is 4 x 2 inches at 203 dpi. The printer encodes the barcode
// itself (^BC picks the Code 128 subsets); the station only gives the text.
#include "record/label.h"

#include <cstdio>

#include "platform/text.h"

namespace vantiro::record {

namespace {

// ^FH lets _XX stand for any byte; the row's text could otherwise carry ^ or ~, the printer's command marks.
std::string zpl_field(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '^' || c == '~' || c == '_') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string or_dash(const std::string& s) { return s.empty() ? "-" : s; }

std::string date_of(const Entry& e) { return iso_utc(e.at_ms).substr(0, 10); }

}  // namespace

std::string label_zpl(const Entry& e) {
  std::string z = "^XA\n^CI28\n^PW812\n^LL406\n";
  auto line = [&](int y, int h, const std::string& text) {
    z += "^FO40," + std::to_string(y) + "^A0N," + std::to_string(h) + "," + std::to_string(h) + "^FH^FD" +
         zpl_field(text) + "^FS\n";
  };
  line(30, 40, "S/N " + or_dash(e.serial_no));
  line(80, 30, "Capcode " + or_dash(e.capcodes[0]));
  line(120, 30, "Order " + or_dash(e.run.order));
  line(160, 30, date_of(e));
  z += "^FO40,210^BY3^BCN,120,Y,N,N^FH^FD" + zpl_field(e.serial_no) + "^FS\n^XZ\n";
  return z;
}

std::string label_text(const Entry& e) {
  return "S/N      " + platform::printable(or_dash(e.serial_no)) + "\n" + "Capcode  " + platform::printable(or_dash(e.capcodes[0])) + "\n" +
         "Order    " + platform::printable(or_dash(e.run.order)) + "\n" + "Date     " + date_of(e) + "\n";
}

}  // namespace vantiro::record
