// image_json.h: a pager image as named fields, for `show`, `diff` and `apply`.
//
//   image_json        every field as one JSON object, keys in byte-map order
//   image_text        the same fields as text, in the form's sections
//   option_labels     each opt_* key's value as the form's option table shows it ("4 sec")
//   image_diff        the fields two images differ in, then the bits no field shows
//   diff_line         one change as "serial_no: 54321 -> 54322"
//   byte_field        the fields that hold some bits of one byte, "capcode[4]" or "phase_no, rule_group"
//   diff_json         the changes as a JSON list
//   image_apply       sets the fields an object names; the image changes only when all are good
//   image_apply_text  the same from JSON text, so that a syntax error is a result too
//   kApplyCodeText    the text of each ApplyCode
//
// Values in the object:
//   security_code, serial_no   5 characters 0-9 A-F, the nibbles as the form shows them
//   factory_code, model1, model2  one character: the byte in CP437 as Unicode, NUL as \u0000
//   turnon_msg[3], user_msg[5]    the lines the same way, every byte of them
//   warranty                   the low nibble of its byte (apply stores it in both)
//   every other field          its stored number; stnd_flag 0 or 1
//   capcode[6]                 the decoded numbers, whatever the slot bytes hold
//   slot_on[6] (booleans), slot_set[6] (1 or 2)
//   rules                      the six $R letters, only when the caller has a settings file
//   format                     1
//
// apply compares each value with the image's own and stores only the ones
// that differ, so an image's own object changes nothing, odd bytes included.
// A value that differs must be one its field can store, else the result
// names the key and the reason and nothing is mended:
//   - a number within its bits (a nibble 0..15, a frame 0..127, ...), or for
//     a capcode one of the valid ranges;
//   - a message line of at most its width in CP437; a shorter line is filled
//     with blanks, as the form's line editor does;
//   - the first slot (slot_on[0], slot_set[0]) stays on and in set 1, as
//     every edit on the form keeps it.
// apply stores the values alone: no recalculation of related capcodes and no
// temporary-slot follow-up, since the object names every field it means.
// Array fields take the whole array; an element is named "capcode[2]"
// (counted from 0, as in the JSON) in errors and in diffs.
// `rules` and `rules_derived` (what show adds) must be strings and are otherwise ignored: the rule letters live in
// the settings file, not in the image, and one station's object must apply
// cleanly to an image on another. `format`, when present, must be 1.
//
// diff prints numbers and the 5-digit fields bare, characters and message
// lines as JSON strings ("\u0000" for NUL), booleans as true or false. Bits
// that differ but that no differing field covers are listed afterwards per
// byte, "byte 112" with both whole bytes, "0x40" -> "0x00": the unused bits,
// a warranty's high nibble, and slot bytes that decode to the same capcode.
//
// Text and JSON carry file and pager bytes only as CP437 glyphs, so no
// control byte reaches a terminal. Only the low 8 bits of each entry count.
// Every function here is a function of its arguments: the capcode conversion
// runs on an image value, never on the form's document.
#pragma once
#include <iterator>
#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantiro::cli {

using Image = std::array<int, 128>;   // image bytes 0..255

nlohmann::ordered_json image_json(const Image& img, const char* rules);  // rules: 6 letters, or nullptr
std::string image_text(const Image& img, const char* rules);             // nullptr shows "-" for each letter
nlohmann::ordered_json option_labels(const Image& img);                 // {"opt_alert_time": "4 sec", ...}

struct FieldChange {
  std::string field;                  // a key of image_json, "capcode[2]", or "byte 112"
  std::string from;                   // as printed
  std::string to;
  bool operator==(const FieldChange&) const = default;
};

std::vector<FieldChange> image_diff(const Image& a, const Image& b);  // empty when equal bit for bit
std::string diff_line(const FieldChange& c);                         // "serial_no: 54321 -> 54322"
std::string byte_field(int byte, int bits);  // the fields those bits of the byte hold, "capcode[4]"; "" none
nlohmann::ordered_json diff_json(const std::vector<FieldChange>& changes);  // [{"field","from","to"}, ...]

enum class ApplyCode { ok, bad_json, bad_key, bad_value };
inline constexpr const char* kApplyCodeText[] = {"ok", "bad JSON", "unknown key", "bad value"};
static_assert(std::size(kApplyCodeText) == static_cast<size_t>(ApplyCode::bad_value) + 1, "one text per apply code");

struct ApplyResult {
  ApplyCode code;
  std::string key;                    // the key or element at fault; empty when ok or bad_json
  std::string reason;                 // one line, ready to print after the key
};

ApplyResult image_apply(Image& img, const nlohmann::json& obj);         // img untouched unless ok
ApplyResult image_apply_text(Image& img, const std::string& json_text);  // bad_json on a syntax error

}  // namespace vantiro::cli
