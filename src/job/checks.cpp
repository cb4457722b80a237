// checks.cpp: the checks before a production write.
#include "job/checks.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "capcode/capcode.h"
#include "capcode/rules.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"

namespace vantiro::job {

namespace {

// The settings file these settings came from, and whether it was there at all.
std::string settings_file() {
  // The name is relative, so the file is looked for in the directory the station runs in, at the
  // moment the message is made.
  const std::string name = std::string(image::file_name) + ".ini";
  return access(name.c_str(), F_OK) == 0 ? name : name + " (there is none here, so the defaults)";
}

}  // namespace

std::string settings_source(const std::string& order) {
  return order.empty() ? settings_file() : "the order " + order;
}

bool steps_something() { return settings::current.sn_inc == 1 || settings::current.cap_inc == 1; }

std::string nothing_to_step(const std::string& order) {
  return "$S:" + std::to_string(settings::current.sn_inc) + " and $I:" + std::to_string(settings::current.cap_inc) +
         (order.empty() ? " in " + settings_file() + "; set $S:1 to step the serial number, $I:1 to step the capcodes"
                        : " of " + settings_source(order) + "; order edit " + order + " --step-serial or --step-capcodes");
}

std::string rule_letters(const int letters[6]) {
  std::string s;
  for (int k = 0; k < 6; ++k) {
    // The low 8 bits carry the letter: 0x141 gives 0x41, 'A'. Anything outside A..Z shows as '?',
    // so the text stays six printable characters.
    const int c = letters[k] & 0xFF;
    s += c >= 'A' && c <= 'Z' ? static_cast<char>(c) : '?';
  }
  return s;
}

std::string derived_rules() {
  int letters[6];
  capcode::rule_derive(letters);
  return rule_letters(letters);
}

std::string rules_differ() {
  const std::string from_image = derived_rules();
  const std::string in_file = rule_letters(settings::current.rules);
  if (from_image == in_file) return "";
  return "rule letters " + in_file + " in " + settings_file() + " differ from " + from_image +
         " derived from the image; the capcodes step by " + in_file + " (a read stores the derived ones)";
}

record::Code duplicate_of(record::Entry* row, std::string* why) {
  record::Entry mine;
  record::take_identity(mine);
  const record::Code c = record::pass_holding(mine.serial_no, mine.capcodes[0], row);
  if (c != record::kOk && c != record::kNotFound) *why = record::words(c);
  return c;
}

std::string duplicate_text(const record::Entry& row) {
  record::Entry mine;
  record::take_identity(mine);
  // The row may match by serial number or by capcode. The serial is tested first, so a row that
  // holds both is reported by its serial.
  const std::string what = row.serial_no == mine.serial_no ? "serial " + mine.serial_no : "capcode " + mine.capcodes[0];
  return what + " is already on PASS row " + std::to_string(row.id) + " (station " + row.station + ", " +
         record::iso_utc(row.at_ms) + ")";
}

void read_back_identity(const image::Image& pager, record::Entry& e) {
  record::Identity id = record::identity(pager);
  e.serial_no = std::move(id.serial_no);
  e.capcodes = std::move(id.capcodes);
}

bool read_back_holds(const image::Image& pager, const std::string& serial, const std::string& capcode) {
  record::Entry e;
  read_back_identity(pager, e);
  return e.serial_no == serial && e.capcodes[0] == capcode;
}

bool read_back_blank(const image::Image& pager) {
  const int first = pager[0];
  if (first != 0x00 && first != 0xFF) return false;
  for (int i = 1; i < image::kImageBytes; ++i)
    if (pager[i] != first) return false;
  return true;
}

std::string difference_text(int byte, const std::string& field, int sent, int read) {
  char text[96];
  // The sent value is cut to a byte but the read one to 16 bits, so a read value of 0x113 shows as
  // 0x113 and not as a plausible 0x13.
  std::snprintf(text, sizeof text, ": sent 0x%02X, read 0x%02X", sent & 0xFF, read & 0xFFFF);
  return "byte " + std::to_string(byte) + (field.empty() ? "" : " (" + field + ")") + text;
}

}  // namespace vantiro::job
