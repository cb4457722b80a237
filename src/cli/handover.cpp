// handover.cpp: one pager's line of record export.
//
// The fields come from the row's image as `show` decodes them, so the
// terminal gets what the pager holds, not what a rule letter would give.
#include "cli/handover.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "capcode/capcode.h"
#include "capcode/rules.h"
#include "image/pager_image.h"
#include "platform/csv.h"
#include "platform/text.h"
#include "record/ledger.h"

namespace vantiro::cli {

namespace {

using nlohmann::ordered_json;

// One pager's fields, decoded from its row.
struct Pager {
  std::optional<int32_t> capcode[6];
  bool on[6] = {};
  // Decoded sets are one higher than the stored value, so a stored 0 appears as 1; a 0 here means
  // the row had no image.
  int set[6] = {};
  std::string rules;
  int frame1 = 0, frame2 = 0, phase_no = 0;
};

Pager decode(const record::Entry& e) {
  Pager p;
  // What was read back from the pager is preferred, and the image sent stands in when nothing was
  // received. With neither, the defaults are returned and the row is still exported: no capcodes,
  // slots off, numbers 0.
  const std::optional<record::Image>& img = e.image_received ? e.image_received : e.image_sent;
  if (!img) return p;
  const capcode::Capcodes caps = capcode::decode(*img);
  for (int k = 0; k < 6; ++k) {
    if (capcode::is_valid(caps[k])) p.capcode[k] = caps[k];
    p.on[k] = image::slot_on(*img, k) != 0;
    p.set[k] = image::slot_set(*img, k) + 1;
  }
  int letters[6];
  // Gets all six capcodes, including any that is_valid turned down above.
  capcode::rule_derive(*img, caps, letters);
  for (int l : letters) p.rules += static_cast<char>(l & 0x7F);
  p.frame1 = image::frame1(*img);
  p.frame2 = image::frame2(*img);
  p.phase_no = image::phase_no(*img);
  return p;
}

std::string line(HandoverForm form, const std::vector<std::string>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += form == HandoverForm::tsv ? '\t' : ',';
    out += form == HandoverForm::tsv ? platform::tsv_cell(cells[i]) : platform::csv_cell(cells[i]);
  }
  // CSV lines end in CR LF, the others in LF alone.
  return out + (form == HandoverForm::csv ? "\r\n" : "\n");
}

}  // namespace

std::string HandoverWriter::head() const {
  // JSON has no head: row writes the opening bracket with the first object.
  if (form == HandoverForm::json) return "";
  return line(form, {std::begin(record::kHandoverColumns), std::end(record::kHandoverColumns)});
}

std::string HandoverWriter::row(const record::Entry& e) {
  const Pager p = decode(e);
  // n is the number of rows before this one and decides the JSON separator, so one writer must
  // serve the whole output, with tail called last.
  const long long n = rows++;
  const std::string at = record::iso_utc(e.at_ms);
  const std::string version = e.version_text.value_or("");
  if (form == HandoverForm::json) {
    ordered_json j;
    j["id"] = e.id;
    j["serial_no"] = e.serial_no;
    ordered_json caps = ordered_json::array(), on = ordered_json::array(), set = ordered_json::array();
    for (int k = 0; k < 6; ++k) {
      // Both branches are wrapped because the conditional needs one common type; null keeps the
      // array at six elements, so the index is still the slot.
      caps.push_back(p.capcode[k] ? ordered_json(*p.capcode[k]) : ordered_json(nullptr));
      on.push_back(p.on[k]);
      set.push_back(p.set[k]);
    }
    j["capcode"] = caps;
    j["slot_on"] = on;
    j["slot_set"] = set;
    j["rules"] = p.rules;
    j["frame1"] = p.frame1;
    j["frame2"] = p.frame2;
    j["phase_no"] = p.phase_no;
    j["version_text"] = e.version_text ? ordered_json(version) : ordered_json(nullptr);
    j["order"] = e.run.order;
    j["customer"] = e.run.customer;
    j["operator"] = e.run.operator_name;
    j["station"] = e.station;
    j["at"] = at;
    j["job_sha256"] = e.run.job_sha256;
    // An indent of -1 puts the object on one line. With replace, bytes that are not valid UTF-8
    // become the replacement character; the default handler would throw and end the export.
    std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Two rows give "[", the first object, a comma, the second object, and then tail's "]", with
    // no comma left over at the end.
    return (n == 0 ? "[\n" : ",\n") + text;
  }
  // A text a spreadsheet would run is kept a text; no control character reaches a cell.
  auto text = [](const std::string& s) { return platform::printable(platform::formula_safe(s)); };
  // Cells are matched to headings by position alone: 2 here, 3 times 6 for the slots and 11 after
  // them make 31. A change in order or number must be made in record::kHandoverColumns as well.
  std::vector<std::string> cells = {std::to_string(e.id), text(e.serial_no)};
  for (int k = 0; k < 6; ++k) cells.push_back(p.capcode[k] ? std::to_string(*p.capcode[k]) : "");
  for (int k = 0; k < 6; ++k) cells.push_back(p.on[k] ? "true" : "false");
  for (int k = 0; k < 6; ++k) cells.push_back(std::to_string(p.set[k]));
  for (const std::string& s : {text(p.rules), std::to_string(p.frame1), std::to_string(p.frame2),
                               std::to_string(p.phase_no), text(version), text(e.run.order), text(e.run.customer),
                               text(e.run.operator_name), text(e.station), at, text(e.run.job_sha256)})
    cells.push_back(s);
  return line(form, cells);
}

std::string HandoverWriter::tail() const {
  if (form != HandoverForm::json) return "";
  // With no rows the opening bracket was never written, so both brackets come from here and the
  // output is still a valid, empty array.
  return rows == 0 ? "[]\n" : "\n]\n";
}

}  // namespace vantiro::cli
