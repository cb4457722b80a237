// checks.h: what a production write is asked before it sends anything.
//
// Each check looks at the image in image::data_wri (capcodes decoded), the
// settings and the record, and says in one line what a front end should tell
// the operator; none of them changes the image or sends anything.
//
//   steps_something     $S or $I is 1: a good write moves the identity on for the next pager
//   settings_source     where the settings came from, as a message names it: "the order A1" for an
//                       order's run (order "" none), else the settings file ("vantiro.ini")
//   nothing_to_step     why --step would step nothing: "$S:0 and $I:0 in vantiro.ini", or "of the order A1"
//   rule_letters        six letters as text, "ABDAAA"
//   derived_rules       the letters the image gives, as a read derives them
//   rules_differ        "" when the settings file's letters are the image's; else the warning, naming
//                       the letters the capcodes step by
//   duplicate_of        the newest PASS row holding the image's serial number or slot-0 capcode
//   duplicate_text      that row as the warning says it
//   difference_text     a verify's first differing byte in one line
//   read_back_holds     the pager read holds this identity
//   read_back_identity  that pager's serial number and six capcodes, into an entry
//   read_back_blank     that pager was never programmed: every byte 0x00, or every byte 0xFF
#pragma once
#include <string>

#include "image/pager_image.h"
#include "record/record.h"

namespace vantiro::job {

bool steps_something();
std::string settings_source(const std::string& order = {});
std::string nothing_to_step(const std::string& order = {});
std::string rule_letters(const int letters[6]);
std::string derived_rules();
std::string rules_differ();
// kOk with *row the PASS row; kNotFound; kOff or kUnreachable with *why.
record::Code duplicate_of(record::Entry* row, std::string* why);
std::string duplicate_text(const record::Entry& row);
// A verify's first difference: "byte 17 (capcode[4]): sent 0x12, read 0x13"; field "" leaves out the brackets.
std::string difference_text(int byte, const std::string& field, int sent, int read);
// The pager read holds this serial number and slot-0 capcode; data_wri is untouched.
bool read_back_holds(const image::Image& pager, const std::string& serial, const std::string& capcode);
void read_back_identity(const image::Image& pager, record::Entry& e);
bool read_back_blank(const image::Image& pager);

}  // namespace vantiro::job
