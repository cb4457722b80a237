// plan.cpp: a plan file read and checked, and one row's identity into the image.
//
// Every fault is refused with its line before anything is registered: a plan
// is a customer's list of subscribers, and a row read as something else would
// put a pager on another subscriber's capcode.
#include "job/plan.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "capcode/capcode.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "job/order.h"
#include "platform/csv.h"
#include "platform/text.h"
#include "record/guarded.h"
#include "record/ledger.h"

namespace vantiro::job {

namespace {

constexpr const char* kCapcodeColumn[6] = {"capcode0", "capcode1", "capcode2", "capcode3", "capcode4", "capcode5"};
constexpr int kSerialColumn = 6, kCustomerColumn = 7, kColumns = 8;
constexpr const char* kColumnName[kColumns] = {"capcode0", "capcode1", "capcode2", "capcode3",
                                               "capcode4", "capcode5", "serial",   "customer"};
constexpr size_t kMaxCustomer = 64;

std::string at_line(int line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

// The plan's name of an exported column: "capcode[2]" is capcode2, "serial_no" serial.
std::string export_alias(const std::string& name) {
  if (name == "serial_no") return kColumnName[kSerialColumn];
  if (name.size() == 10 && name.rfind("capcode[", 0) == 0 && name[9] == ']' && name[8] >= '0' && name[8] <= '5')
    return kCapcodeColumn[name[8] - '0'];
  return name;
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A capcode cell as the form shows the capcode, or why it is none.
bool capcode_of(const std::string& cell, std::string* text, std::string* why) {
  if (!all_digits(cell) || cell.size() > 10) {
    *why = "not a capcode";
    return false;
  }
  const long long v = std::stoll(cell);
  if (v > capcode::kCapMax || !capcode::is_valid(static_cast<int32_t>(v))) {
    *why = "outside what a slot holds (1.." + std::to_string(capcode::kShortMax) + " short, " +
           std::to_string(capcode::kLongMin) + ".." + std::to_string(capcode::kCapMax) + " long)";
    return false;
  }
  *text = record::capcode_text(static_cast<int32_t>(v));
  return true;
}

}  // namespace

bool parse_plan(const std::string& text, std::vector<record::PlanRow>* rows, std::string* why) {
  rows->clear();
  std::vector<platform::CsvRecord> recs;
  int bad = 0;
  std::string fault;
  if (!platform::parse_csv(text, &recs, &bad, &fault)) {
    *why = at_line(bad, fault);
    return false;
  }
  if (recs.empty()) {
    *why = at_line(1, "no header row");
    return false;
  }
  const platform::CsvRecord& head = recs[0];
  int where[kColumns];
  std::fill(std::begin(where), std::end(where), -1);
  for (size_t c = 0; c < head.cells.size(); ++c) {
    // record export's file reads as a plan: its names of the same columns, its other columns ignored.
    const std::string name = export_alias(head.cells[c]);
    const auto* k = std::find_if(std::begin(kColumnName), std::end(kColumnName),
                                 [&](const char* n) { return name == n; });
    if (k == std::end(kColumnName) && std::find(std::begin(record::kHandoverColumns), std::end(record::kHandoverColumns), name) !=
                                          std::end(record::kHandoverColumns)) continue;
    if (k == std::end(kColumnName)) {
      *why = at_line(head.line, "unknown column \"" + platform::printable(head.cells[c]) +
                                    "\" (capcode0..capcode5, serial, customer)");
      return false;
    }
    if (where[k - std::begin(kColumnName)] >= 0) {
      *why = at_line(head.line, "column " + std::string(*k) + " twice");
      return false;
    }
    where[k - std::begin(kColumnName)] = static_cast<int>(c);
  }
  if (where[0] < 0) {
    *why = at_line(head.line, "the header has no capcode0");
    return false;
  }
  if (recs.size() == 1) {
    *why = at_line(head.line + 1, "the plan has no rows");
    return false;
  }
  if (recs.size() - 1 > static_cast<size_t>(kMaxQuantity)) {
    *why = at_line(recs[kMaxQuantity + 1].line, "more than " + std::to_string(kMaxQuantity) + " rows");
    return false;
  }
  std::map<std::string, int> serial_line, capcode_line;
  for (size_t n = 1; n < recs.size(); ++n) {
    const platform::CsvRecord& r = recs[n];
    auto fail = [&](const std::string& reason) {
      *why = at_line(r.line, reason);
      return false;
    };
    if (r.cells.size() != head.cells.size())
      return fail(std::to_string(r.cells.size()) + (r.cells.size() == 1 ? " cell" : " cells") + ", the header has " +
                  std::to_string(head.cells.size()));
    record::PlanRow row;
    row.row = static_cast<int>(n);
    row.line = r.line;
    for (int k = 0; k < 6; ++k) {
      if (where[k] < 0) continue;
      const std::string& cell = r.cells[where[k]];
      if (cell.empty()) {
        if (k == 0) return fail("capcode0 is empty");
        continue;
      }
      std::string reason;
      if (!capcode_of(cell, &row.capcodes[k], &reason))
        return fail(std::string(kCapcodeColumn[k]) + " " + platform::printable(cell) + ": " + reason);
    }
    if (where[kSerialColumn] >= 0 && !r.cells[where[kSerialColumn]].empty()) {
      const std::string& cell = r.cells[where[kSerialColumn]];
      if (!all_digits(cell) || cell.size() > 5) return fail("serial " + platform::printable(cell) + ": 1 to 5 digits");
      row.serial_no = platform::five_digits(std::stoll(cell));
    }
    if (where[kCustomerColumn] >= 0) {
      row.customer = r.cells[where[kCustomerColumn]];
      if (row.customer.size() > kMaxCustomer) return fail("customer: more than " + std::to_string(kMaxCustomer) + " bytes");
      if (platform::printable(row.customer) != row.customer) return fail("customer holds a control character");
    }
    if (const auto [it, fresh] = capcode_line.emplace(row.capcodes[0], r.line); !fresh)
      return fail("capcode0 " + row.capcodes[0] + " is on line " + std::to_string(it->second) + " too");
    if (!row.serial_no.empty())
      if (const auto [it, fresh] = serial_line.emplace(row.serial_no, r.line); !fresh)
        return fail("serial " + row.serial_no + " is on line " + std::to_string(it->second) + " too");
    rows->push_back(std::move(row));
  }
  return true;
}

bool read_plan(const std::string& path, std::vector<record::PlanRow>* rows, std::string* sha256, std::string* why) {
  std::string text, detail;
  if (read_bounded(path, kMaxPlanBytes, &text, &detail) != kOrderOk) {
    *why = platform::printable(detail);
    return false;
  }
  if (!sha256_hex(text, sha256, why)) return false;
  if (!parse_plan(text, rows, why)) {
    *why = platform::printable(path) + ": " + *why;
    return false;
  }
  return true;
}

record::Code check_taken(const std::vector<record::PlanRow>& rows, std::string* why) {
  for (const record::PlanRow& r : rows) {
    for (const record::Guarded& g : record::kGuarded) {
      const bool serial = std::string(g.kind) == record::kGuarded[0].kind;
      const std::string& value = serial ? r.serial_no : r.capcodes[0];
      record::Entry held;
      const record::Code c = record::spent_holding(serial ? value : "", serial ? "" : value, &held);
      if (c == record::kNotFound) continue;
      if (c != record::kOk) {
        *why = record::words(c);
        return c;
      }
      *why = at_line(r.line, std::string(serial ? "serial " : "capcode0 ") + value + " is on row " +
                                 std::to_string(held.id) + " (" + (record::is_pass(held) ? "PASS" : "maybe written") +
                                 ", station " + platform::printable(held.station) + ", " + record::iso_utc(held.at_ms) +
                                 ")");
      return record::kTaken;
    }
  }
  return record::kOk;
}

void apply_row(const record::PlanRow& row, image::Image& img) {
  if (!row.serial_no.empty()) image::put_digits(img, image::kSerialDigits, std::stol(row.serial_no));
  capcode::Capcodes caps = capcode::decode(img);
  for (int k = 0; k < 6; ++k)
    if (!row.capcodes[k].empty()) caps[k] = static_cast<int32_t>(std::stol(row.capcodes[k]));
  capcode::encode(img, caps);
  // Slot 0's frame, and in rule family A..D its phase, follow its capcode, as a stepped capcode's do.
  const int32_t c0 = caps[0];
  img[image::kFrame1] = static_cast<uint8_t>((img[image::kFrame1] & 0x80) | capcode::frame_of(c0));
  if ((settings::current.rules[0] & 0xFF) <= 'D')
    img[image::kPhase] = static_cast<uint8_t>((img[image::kPhase] & 0xCF) | (capcode::phase_of(c0) << 4));
}

}  // namespace vantiro::job
