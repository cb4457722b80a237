// image_json.cpp: one table of named fields drives the JSON, the text, the diff and apply.
//
// Each field knows its bits, how to read its value and how to store a new
// one; arrays (capcodes, slot bits, message lines) are one entry with a
// count. Values are compared as JSON, so a field is "the same" exactly when
// show would print the same value for it.
#include "cli/image_json.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "capcode/capcode.h"
#include "editor/form_tables.h"
#include "image/pager_image.h"
#include "platform/cp437.h"

namespace vantiro::cli {

namespace {

using ojson = nlohmann::ordered_json;
using Caps = capcode::Capcodes;

// Image cells are wider than a byte, so the mask keeps higher bits out of every value computed
// from one.
int byte_of(const Image& img, int k) { return img[k] & 0xFF; }

// --- CP437 as UTF-8 ------------------------------------------------------

// JSON keeps NUL as U+0000 so that apply can tell it from a blank; text shows the form's blank.
void put_glyph(std::string& s, int code, bool keep_nul) {
  const uint8_t glyph = static_cast<uint8_t>(code);
  if (code == 0 && keep_nul)
    s += '\0';
  else
    s += platform::cp437_utf8(&glyph, 1);
}

// n cells give n characters but possibly more than n bytes, as glyphs beyond ASCII take several in
// UTF-8. The result's size() is therefore no column count.
std::string glyphs(const Image& img, int first, int n, bool keep_nul) {
  std::string s;
  for (int j = 0; j < n; ++j) put_glyph(s, byte_of(img, first + j), keep_nul);
  return s;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool next_utf8(const std::string& s, size_t& i, char32_t& u) {
  // Goes through unsigned char because a plain char may be signed, and bytes from 0x80 up would
  // then fail the range tests below.
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = at(i);
  int more;
  if (c < 0x80) {
    u = c, more = 0;
  } else if (c >= 0xC2 && c <= 0xDF) {
    // The lead byte keeps only its payload bits. C0 and C1 are left out of the range because they
    // could only start an overlong form of an ASCII character.
    u = c & 0x1F, more = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    u = c & 0x0F, more = 2;
  } else if (c >= 0xF0 && c <= 0xF4) {
    u = c & 0x07, more = 3;
  } else {
    return false;
  }
  // i + more is the index of the last continuation byte, so a sequence cut off by the end of the
  // string stops here, before at() reads past it.
  if (i + more >= s.size() && more) return false;
  for (int k = 1; k <= more; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
    u = (u << 6) | (at(i + k) & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 is overlong, ED A0 80 is a surrogate and F4
  // 90 80 80 lies above U+10FFFF.
  if ((more == 2 && (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF))) || (more == 3 && (u < 0x10000 || u > 0x10FFFF)))
    return false;
  // i moves only on success. After a failure it still points at the bad sequence, and u holds
  // nothing usable.
  i += more + 1;
  return true;
}

// The code whose glyph is u; NUL only from U+0000, since code 0 shows blank.
int cp437_code(char32_t u) {
  if (u == 0) return 0;
  // Searching upwards means the lowest code would win if two codes shared a glyph.
  for (int c = 1; c < 256; ++c)
    if (platform::kCp437[c] == u) return c;
  return -1;
}

// CP437 codes of a JSON string, or a reason why it has none.
bool cp437_codes(const std::string& s, std::vector<int>& codes, std::string& reason) {
  // The loop has no step of its own, as next_utf8 moves i past each character it accepts.
  for (size_t i = 0; i < s.size();) {
    char32_t u;
    if (!next_utf8(s, i, u)) {
      reason = "is not valid UTF-8";
      return false;
    }
    const int c = cp437_code(u);
    if (c < 0) {
      char text[48];
      std::snprintf(text, sizeof text, "holds U+%04X, which is not in CP437", static_cast<unsigned>(u));
      reason = text;
      return false;
    }
    // Codes are appended as they are found, so after a failure codes holds the part before the bad
    // character and the caller must drop it.
    codes.push_back(c);
  }
  return true;
}

// --- capcodes through the shared conversion ------------------------------

// The shared conversion works on an image value: the low 8 bits of each entry.
image::Image as_value(const Image& img) {
  image::Image v;
  for (int k = 0; k < image::kImageBytes; ++k) v[k] = static_cast<uint8_t>(byte_of(img, k));
  return v;
}

Caps decode_capcodes(const Image& img) { return capcode::decode(as_value(img)); }

// Only a valid capcode is written; the other five entries are 0, which the encoder passes over.
void encode_capcode(Image& img, int slot, int32_t x) {
  image::Image v = as_value(img);
  capcode::Capcodes caps{};
  caps[slot] = x;
  capcode::encode(v, caps);
  for (int k = 4 * slot; k < 4 * slot + 4; ++k) img[k] = v[k];
}

// --- the field table -----------------------------------------------------

enum class Kind : uint8_t { digits, glyph, number, warranty, capcode, slot_on, slot_set, message };


// One row of the table. The meaning of byte, shift and mask depends on kind, and a digits row
// leaves all three at 0 because its DigitMap says where each nibble stands. For an array field,
// byte is where element 0 starts, and the element index is added by the code that handles the
// kind.
struct Field {
  const char* key;
  Kind kind;
  int byte;      // number, glyph, warranty: the byte; message: the first byte
  int shift;     // number: value = (byte >> shift) & mask
  int mask;      // message: the line width
  int count = 1; // elements of an array field; 1 for a plain value
  const image::DigitMap* digits = nullptr;  // digits: where the nibbles stand
};

constexpr Field num(const char* key, int byte, int shift, int mask) { return {key, Kind::number, byte, shift, mask}; }

// The omnibus options take their bits from the form's own table.
constexpr Field opt(const char* key, int page, int row) {
  // The row is looked up at compile time, so a change to the form's table moves the field with it.
  const editor::OmnibusOption& o = editor::omn[page][row];
  return num(key, o.byte, o.shift, o.mask);
}

// The order here is the order of the keys in the JSON and of the lines in a diff. A key starting
// with 'o' is taken for an omnibus option by options_in_map_order and option_labels, so no other
// kind of field may start with that letter.
constexpr Field kFields[] = {
    {"security_code", Kind::digits, 0, 0, 0, 1, &image::kSecurityDigits},
    {"serial_no", Kind::digits, 0, 0, 0, 1, &image::kSerialDigits},
    num("mfg_year", image::kYearMonth, 4, 15),
    num("mfg_month", image::kYearMonth, 0, 15),
    {"warranty", Kind::warranty, image::kWarranty, 0, 15},
    {"factory_code", Kind::glyph, image::kFactory, 0, 0xFF},
    {"model1", Kind::glyph, image::kModel1, 0, 0xFF},
    {"model2", Kind::glyph, image::kModel2, 0, 0xFF},
    opt("opt_alert_time", 0, 0),
    opt("opt_boo_alert", 1, 2),
    opt("opt_alarm_time", 0, 1),
    opt("opt_uac_china", 1, 3),
    opt("opt_auto_hyphen", 1, 1),
    opt("opt_user_message", 1, 0),
    opt("opt_out_of_range", 0, 3),
    opt("opt_battery_low_check", 2, 0),
    opt("opt_battery_low_timer", 2, 1),
    opt("opt_bs_on_4min", 2, 2),
    opt("opt_user_msg_code", 0, 2),
    opt("opt_send_receive_data", 2, 3),
    opt("opt_flex_time", 0, 4),
    opt("opt_temporary", 1, 4),
    opt("opt_random_frame_no", 1, 13),
    opt("opt_no_vector_timeout", 1, 14),
    opt("opt_collapse_verify", 1, 15),
    opt("opt_sources", 1, 5),
    opt("opt_numbered", 1, 6),
    opt("opt_special_format", 1, 7),
    opt("opt_alphanumeric", 1, 10),
    opt("opt_mail_drop", 1, 11),
    opt("opt_tone_only", 1, 8),
    opt("opt_fragment_checksum", 1, 9),
    opt("opt_signature_field", 1, 12),
    opt("opt_time_out_cycle", 2, 4),
    opt("opt_bs_onoff_timer", 2, 5),
    opt("opt_bs_off_timer", 2, 6),
    opt("opt_in1_polarity", 2, 7),
    opt("opt_in2_polarity", 2, 8),
    opt("opt_bs1_timer", 2, 9),
    opt("opt_bs2_1_timer", 2, 10),
    opt("opt_bs2_2_timer", 2, 11),
    opt("opt_bs3_timer", 2, 12),
    num("phase_no", image::kPhase, 4, 3),
    num("rule_group", image::kPhase, 6, 3),
    num("collapse1", image::kCollapse, 0, 7),
    num("collapse2", image::kCollapse, 4, 7),
    num("frame1", image::kFrame1, 0, 0x7F),
    num("frame2", image::kFrame2, 0, 0x7F),
    num("stnd_flag", image::kFrame2, 7, 1),
    {"capcode", Kind::capcode, image::kSlotAddr, 0, 0, 6},
    {"slot_on", Kind::slot_on, image::kSlotAttr, 0, 1, 6},
    {"slot_set", Kind::slot_set, image::kSlotAttr, 1, 1, 6},
    {"turnon_msg", Kind::message, image::kTurnonMsg, 0, 12, 3},
    {"user_msg", Kind::message, image::kUserMsg, 0, 8, 5},
};

// The bits element i of f stores into, as a mask per image byte.
void bits_of(const Field& f, int i, std::array<int, 128>& mask) {
  // Bits are added to what mask already holds, so a caller can gather several fields in one array,
  // and has to zero it first.
  switch (f.kind) {
    case Kind::digits:
      for (int d = 0; d < 5; ++d) mask[(*f.digits)[d].byte] |= 0x0F << (*f.digits)[d].shift;
      break;
    case Kind::number: mask[f.byte] |= f.mask << f.shift; break;
    case Kind::glyph:
    case Kind::warranty: mask[f.byte] |= 0xFF; break;  // warranty stores its digit in both nibbles
    case Kind::capcode:
      // Four bytes a slot: element 2 covers bytes 8..11.
      for (int k = 4 * i; k < 4 * i + 4; ++k) mask[k] = 0xFF;
      break;
    case Kind::slot_on:
    // Both slot fields live in the same attribute bytes, one byte a slot, and differ only in
    // shift: slot_on is bit 0 and slot_set is bit 1.
    case Kind::slot_set: mask[f.byte + i] |= 1 << f.shift; break;
    case Kind::message:
      // For a message, mask is the line width: turnon_msg[1] covers the 12 bytes that start 12
      // after the field's first.
      for (int j = 0; j < f.mask; ++j) mask[f.byte + f.mask * i + j] = 0xFF;
      break;
  }
}

// The omnibus rows are named in byte-map order and each row of the form's table once.
constexpr bool options_in_map_order() {
  int count = 0, last = -1;
  for (const Field& f : kFields) {
    if (f.key[0] != 'o') continue;
    // Bit position in the image: byte 2, shift 3 gives 19. Positions must rise strictly, so a row
    // named twice fails as surely as one out of order.
    const int at = f.byte * 8 + f.shift;
    if (at <= last) return false;
    last = at, ++count;
  }
  // With repeats ruled out above, an equal count shows that no row of the three pages was left
  // without a field.
  return count == editor::mn_max[0] + editor::mn_max[1] + editor::mn_max[2];
}
// Adding a row to the form's table without a field here, or the other way round, stops the build.
static_assert(options_in_map_order());

// A value as image_json shows it. caps are the decoded capcodes of img.
nlohmann::json value_of(const Field& f, int i, const Image& img, const Caps& caps) {
  // The JSON type matters as much as the value, because image_diff and image_apply compare these
  // results with ==: digits and glyphs are strings, slot_on is a boolean and the rest are
  // integers.
  switch (f.kind) {
    case Kind::digits: {
      return image::digits_text(*f.digits, img.data());
    }
    case Kind::glyph: return glyphs(img, f.byte, 1, true);
    case Kind::number: return (byte_of(img, f.byte) >> f.shift) & f.mask;
    // Only the low nibble is read, though store writes the digit to both. A difference in the high
    // nibble alone is left for image_diff to report as a raw byte.
    case Kind::warranty: return byte_of(img, f.byte) & 0x0F;
    case Kind::capcode: return caps[i];
    case Kind::slot_on: return ((byte_of(img, f.byte + i) >> f.shift) & 1) != 0;
    // The bit holds 0 or 1 while the value shown is set 1 or 2; store takes the 1 off again.
    case Kind::slot_set: return ((byte_of(img, f.byte + i) >> f.shift) & 1) + 1;
    case Kind::message: return glyphs(img, f.byte + f.mask * i, f.mask, true);
  }
  return nullptr;
}

// Elements count from 0, as in the JSON list, while the text output numbers slots and lines from
// 1.
std::string element_name(const Field& f, int i) {
  return f.count == 1 ? f.key : std::string(f.key) + "[" + std::to_string(i) + "]";
}

std::string printed(const Field& f, const nlohmann::json& v) {
  return f.kind == Kind::digits ? v.get<std::string>() : v.dump(-1, ' ', false);
}

// Keeps the bits outside mask << shift.
void put_bits(Image& img, int k, int shift, int mask, int value) {
  // With byte 0x35, shift 4, mask 3 and value 1, the kept bits are 0x05 and the result is 0x15.
  // Excess bits of value are cut off by mask, so range checks belong before the call.
  img[k] = (byte_of(img, k) & ~(mask << shift) & 0xFF) | ((value & mask) << shift);
}

bool small_int(const nlohmann::json& v, int lo, int hi, int& n) {
  // A number written with a fraction or exponent, such as 3.0, is parsed as a float and refused
  // here.
  if (!v.is_number_integer()) return false;
  // Has to come before the signed read: an unsigned value above the int64_t range would turn
  // negative there. The cast of hi relies on hi not being negative.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi)) return false;
  const int64_t x = v.get<int64_t>();
  if (x < lo || x > hi) return false;
  n = static_cast<int>(x);
  return true;
}

std::string range_reason(int hi) { return "must be a whole number 0.." + std::to_string(hi); }

// Stores v, already known to differ from the image's value, into element i
// of f; the empty string when done, else why the field cannot hold it.
std::string store(const Field& f, int i, const nlohmann::json& v, Image& img) {
  // Each case finishes its checks before it writes, so a non-empty reason means img was left
  // unchanged.
  int n = 0;
  switch (f.kind) {
    case Kind::digits: {
      const char* bad = "must be 5 characters 0-9 or A-F";
      if (!v.is_string()) return bad;
      const std::string s = v.get<std::string>();
      if (s.size() != 5) return bad;
      // All five characters are parsed before the first nibble is stored; a bad last character
      // must not leave a half-written code. Lower-case a-f is refused.
      int d[5];
      for (int k = 0; k < 5; ++k) {
        const char c = s[k];
        if (c >= '0' && c <= '9') d[k] = c - '0';
        else if (c >= 'A' && c <= 'F') d[k] = c - 'A' + 10;
        else return bad;
      }
      for (int k = 0; k < 5; ++k) put_bits(img, (*f.digits)[k].byte, (*f.digits)[k].shift, 0x0F, d[k]);
      return "";
    }
    case Kind::glyph:
    case Kind::message: {
      const int width = f.kind == Kind::glyph ? 1 : f.mask;
      const std::string shape = f.kind == Kind::glyph ? "must be one CP437 character"
                                                      : "must be a string of at most " + std::to_string(width) +
                                                            " CP437 characters";
      if (!v.is_string()) return shape;
      std::vector<int> codes;
      std::string reason;
      if (!cp437_codes(v.get<std::string>(), codes, reason)) return reason;
      // An empty string is refused for a glyph, whereas for a message it is allowed and blanks the
      // whole line.
      if (f.kind == Kind::glyph && codes.size() != 1) return shape;
      // Length is counted in decoded characters, not bytes, so a two-byte letter takes one place.
      if (static_cast<int>(codes.size()) > width) return "is longer than " + std::to_string(width) + " characters";
      const int first = f.byte + width * i;
      // A short message is filled up with blanks, which overwrites what is left of the old line.
      for (int j = 0; j < width; ++j) img[first + j] = j < static_cast<int>(codes.size()) ? codes[j] : ' ';
      return "";
    }
    case Kind::number:
      if (!small_int(v, 0, f.mask, n)) return range_reason(f.mask);
      put_bits(img, f.byte, f.shift, f.mask, n);
      return "";
    case Kind::warranty:
      if (!small_int(v, 0, f.mask, n)) return range_reason(f.mask);
      // Multiplying by 0x11 repeats the digit in both nibbles: 3 becomes 0x33.
      img[f.byte] = n * 0x11;
      return "";
    case Kind::capcode: {
      const char* bad = "must be a capcode 1..2031614 or 2101249..999999999";
      // small_int bounds the number first so that n is set before is_valid looks at it. is_valid
      // is still needed because the list in the message has a gap inside those bounds.
      if (!small_int(v, 1, capcode::kCapMax, n) || !capcode::is_valid(n)) return bad;
      encode_capcode(img, i, n);
      return "";
    }
    case Kind::slot_on:
      if (!v.is_boolean()) return "must be true or false";
      // Reached only when the value differs from the image, so an image whose first slot is
      // already off can still be given its own JSON back.
      if (i == 0 && !v.get<bool>()) return "the first slot is always on";
      put_bits(img, f.byte + i, f.shift, 1, v.get<bool>() ? 1 : 0);
      return "";
    case Kind::slot_set:
      if (!small_int(v, 1, 2, n)) return "must be 1 or 2";
      if (i == 0 && n == 2) return "the first slot is always in set 1";
      put_bits(img, f.byte + i, f.shift, 1, n - 1);
      return "";
  }
  return "cannot be stored";
}

// Returns nullptr for an unknown key. image_apply reports that as bad_key, while text_factory
// dereferences the result unchecked, so its keys must stay in kFields.
const Field* find_field(const std::string& key) {
  for (const Field& f : kFields)
    if (key == f.key) return &f;
  return nullptr;
}

ApplyResult fault(ApplyCode code, std::string key, std::string reason) {
  return {code, std::move(key), std::move(reason)};
}

std::string hex_byte(int b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b & 0xFF);
  return text;
}

// --- text ----------------------------------------------------------------

// One line of text with items at columns, as the form places its cells.
// A capcode that decodes to ten places or more pushes the rest along.
struct Line {
  std::string text;
  int width = 0;  // columns so far; glyphs are one column each
  void at(int column, const std::string& s, int columns = -1) {
    // An item that already reaches the column is followed by one blank, so two values never run
    // together. A nine-digit capcode at 13 ends before 23 and is padded there; a ten-digit one
    // ends at 23 and moves the next item to 24.
    if (width >= column && !text.empty() && text.back() != ' ') text += ' ', ++width;
    for (; width < column; ++width) text += ' ';
    text += s;
    // size() counts bytes, so text with glyphs beyond ASCII has to pass its own column count.
    width += columns < 0 ? static_cast<int>(s.size()) : columns;
  }
};

// Trailing blanks are dropped: they carry nothing a reader can see.
void put_line(std::string& out, std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  out += s;
  out += '\n';
}

// fmt must use long conversions, and the result is cut at 31 characters. With a single conversion
// b goes unread, which printf allows.
std::string format(const char* fmt, long a, long b = 0) {
  char text[32];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

// The capcode table's columns on the form, less its left margin.
void text_slots(std::string& out, const Image& img, const Caps& caps, const char* rules) {
  // The headings line up with the columns passed to at() below: fff at 5, b at 9, r at 11, CAPCODE
  // at 13, ON at 23, and the set number under the middle of SET at 27.
  put_line(out, "No.  fff b r CAPCODE   ON SET");
  for (int i = 0; i < 6; ++i) {
    const int attr = byte_of(img, image::kSlotAttr + i);
    // Bit 1 of the attribute picks which frame and collapse value the slot uses. The two collapse
    // values share a byte, so 0x42 means 2 for set 1 and 4 for set 2. The frame is cut to seven
    // bits because the top bit of kFrame2 is stnd_flag.
    const bool set2 = (attr & 2) != 0;
    const int frame = byte_of(img, set2 ? image::kFrame2 : image::kFrame1) & 0x7F;
    const int collapse = (byte_of(img, image::kCollapse) >> (set2 ? 4 : 0)) & 7;
    std::string letter = "-";
    // rules, when given, must hold six characters, one a slot. Without it the column shows a dash.
    if (rules) letter.clear(), put_glyph(letter, static_cast<unsigned char>(rules[i]), false);
    const int32_t c = caps[i];
    Line l;
    l.at(1, format("%ld : ", i + 1));
    l.at(5, format("%03ld", frame));
    l.at(9, format("%ld", collapse));
    // The letter may take several bytes in UTF-8 but fills one column, hence the explicit 1.
    l.at(11, letter, 1);
    l.at(13, format(capcode::is_short(c) ? "%07ld" : "%09ld", c));
    l.at(23, editor::onof[attr & 1]);
    l.at(27, format("%ld", set2 ? 2 : 1));
    put_line(out, l.text);
  }
}

void text_phase(std::string& out, const Image& img) {
  const int b115 = byte_of(img, image::kPhase), b116 = byte_of(img, image::kCollapse);
  const int b118 = byte_of(img, image::kFrame2);
  put_line(out, std::string("Phase         : ") + editor::phase[(b115 >> 4) & 7]);
  put_line(out, format("Rule group    : %ld", (b115 >> 6) & 3));
  put_line(out, format("Stnd flag     : %ld", (b118 >> 7) & 1));
  put_line(out, "SET fff b");
  put_line(out, format(" 1: %03ld %ld", byte_of(img, image::kFrame1) & 0x7F, b116 & 7));
  put_line(out, format(" 2: %03ld %ld", b118 & 0x7F, (b116 >> 4) & 7));
}

void text_messages(std::string& out, const Image& img, const char* heading, int first, int lines, int width) {
  put_line(out, heading);
  // NUL shows as a blank here, so a line of NULs and a line of blanks look the same; only the JSON
  // tells them apart.
  for (int l = 0; l < lines; ++l) put_line(out, format("%ld : ", l + 1) + glyphs(img, first + width * l, width, false));
}

void text_factory(std::string& out, const Image& img, const Caps& caps) {
  struct Row {
    const char* label;
    const char* key;
    const char* number;  // how a number shows, as on the form
  };
  // The month prints as one hex digit, so October to December show as A, B and C, while the JSON
  // has 10 to 12.
  constexpr Row kRows[] = {
      {"Security code : ", "security_code", nullptr}, {"Serial No.    : ", "serial_no", nullptr},
      {"Year          : ", "mfg_year", "%ld"},        {"Month         : ", "mfg_month", "%lX"},
      {"Warranty      : ", "warranty", "%ld"},        {"Factory       : ", "factory_code", nullptr},
      {"Model 1       : ", "model1", nullptr},        {"Model 2       : ", "model2", nullptr},
  };
  put_line(out, "Factory set");
  for (const Row& r : kRows) {
    const Field& f = *find_field(r.key);
    std::string shown = r.label;
    // Glyphs bypass value_of, which would keep a NUL as U+0000 and put it into the text.
    if (f.kind == Kind::glyph) put_glyph(shown, byte_of(img, f.byte), false);
    else if (r.number) shown += format(r.number, value_of(f, 0, img, caps).get<int>());
    else shown += value_of(f, 0, img, caps).get<std::string>();
    put_line(out, shown);
  }
}

void text_omnibus(std::string& out, const Image& img) {
  for (int p = 0; p < editor::kOmniPages; ++p) {
    if (p) put_line(out, "");
    put_line(out, format("Omnibus data (Page %ld)", p + 1));
    for (int i = 0; i < editor::mn_max[p]; ++i) {
      const editor::OmnibusOption& o = editor::omn[p][i];
      // base is where the option's labels begin in the one shared list, so value 2 with base 10
      // picks entry 12.
      const int value = (byte_of(img, o.byte) >> o.shift) & o.mask;
      put_line(out, std::string(editor::omnibus_msg[p][i]) + " : " + editor::omnibus_opt[value + o.base]);
    }
  }
}

// Bits that no field stores, shown only when one of them is set.
void text_other_bits(std::string& out, const Image& img) {
  std::array<int, 128> used{};
  for (const Field& f : kFields)
    for (int i = 0; i < f.count; ++i) bits_of(f, i, used);
  std::string lines;
  for (int k = 0; k < image::kImageBytes; ++k)
    if (const int spare = byte_of(img, k) & ~used[k]) lines += format("byte %ld: ", k) + hex_byte(spare) + "\n";
  if (lines.empty()) return;
  put_line(out, "");
  put_line(out, "Bits no field uses");
  out += lines;
}

}  // namespace

ojson image_json(const Image& img, const char* rules) {
  const Caps caps = decode_capcodes(img);
  ojson o = ojson::object();
  for (const Field& f : kFields) {
    if (f.count == 1) {
      // Single values are stored plainly and arrays as lists; image_apply expects the same two
      // shapes.
      o[f.key] = ojson(value_of(f, 0, img, caps));
      continue;
    }
    ojson list = ojson::array();
    for (int i = 0; i < f.count; ++i) list.push_back(ojson(value_of(f, i, img, caps)));
    o[f.key] = std::move(list);
  }
  // The key is left out when there are no rules. image_apply checks only that it is a string and
  // stores nothing from it.
  if (rules) {
    std::string s;
    for (int i = 0; i < 6; ++i) put_glyph(s, static_cast<unsigned char>(rules[i]), true);
    o["rules"] = s;
  }
  // image_apply accepts 1 and nothing else here, so the two have to change together.
  o["format"] = 1;
  return o;
}

ojson option_labels(const Image& img) {
  ojson o = ojson::object();
  for (const Field& f : kFields) {
    if (f.key[0] != 'o') continue;
    for (int p = 0; p < editor::kOmniPages; ++p)
      for (int i = 0; i < editor::mn_max[p]; ++i) {
        const editor::OmnibusOption& t = editor::omn[p][i];
        // The field table does not keep page and row, so the form's row is found again by its
        // byte, shift and mask.
        if (t.byte != f.byte || t.shift != f.shift || t.mask != f.mask) continue;
        std::string label = editor::omnibus_opt[((byte_of(img, t.byte) >> t.shift) & t.mask) + t.base];
        while (!label.empty() && label.back() == ' ') label.pop_back();
        // For a label of blanks only, find_first_not_of returns npos; the min turns that into the
        // end of the string, where substr gives an empty string instead of throwing.
        o[f.key] = label.substr(std::min(label.find_first_not_of(' '), label.size()));
      }
  }
  return o;
}

// Capcodes are decoded once and handed to the parts that show them. text_other_bits comes last and
// brings its own blank line, so an image without spare bits ends cleanly after the omnibus pages.
std::string image_text(const Image& img, const char* rules) {
  const Caps caps = decode_capcodes(img);
  std::string out;
  text_slots(out, img, caps, rules);
  put_line(out, "");
  text_phase(out, img);
  put_line(out, "");
  text_messages(out, img, "Turn on message", image::kTurnonMsg, 3, 12);
  put_line(out, "");
  text_messages(out, img, "User message", image::kUserMsg, 5, 8);
  put_line(out, "");
  text_factory(out, img, caps);
  put_line(out, "");
  text_omnibus(out, img);
  text_other_bits(out, img);
  return out;
}

// Works in two passes: first the fields whose shown values differ, then any changed bits those
// fields don't explain. Two images with differing low bytes therefore never give an empty list.
std::vector<FieldChange> image_diff(const Image& a, const Image& b) {
  const Caps caps_a = decode_capcodes(a), caps_b = decode_capcodes(b);
  std::vector<FieldChange> changes;
  std::array<int, 128> shown{};  // bits a listed field accounts for
  for (const Field& f : kFields) {
    for (int i = 0; i < f.count; ++i) {
      const nlohmann::json va = value_of(f, i, a, caps_a), vb = value_of(f, i, b, caps_b);
      if (va == vb) continue;
      changes.push_back({element_name(f, i), printed(f, va), printed(f, vb)});
      bits_of(f, i, shown);
    }
  }
  // Warranty 0x33 against 0x43 shows digit 3 both times, so the field is not listed, and the
  // change appears here as a raw byte instead. Bits already covered by a listed field are not
  // reported twice.
  for (int k = 0; k < image::kImageBytes; ++k)
    if ((a[k] ^ b[k]) & 0xFF & ~shown[k]) changes.push_back({"byte " + std::to_string(k), hex_byte(a[k]), hex_byte(b[k])});
  return changes;
}

// Names every field element that stores into any of the given bits of a byte, in table order: byte
// 5 gives capcode[1]. The result is empty when no field uses them. byte has to be within 0..127,
// as it indexes the mask directly.
std::string byte_field(int byte, int bits) {
  std::string names;
  for (const Field& f : kFields)
    for (int i = 0; i < f.count; ++i) {
      std::array<int, 128> mask{};
      bits_of(f, i, mask);
      if ((mask[byte] & bits) == 0) continue;
      if (!names.empty()) names += ", ";
      names += f.count > 1 ? std::string(f.key) + "[" + std::to_string(i) + "]" : f.key;
    }
  return names;
}

std::string diff_line(const FieldChange& c) { return c.field + ": " + c.from + " -> " + c.to; }

ojson diff_json(const std::vector<FieldChange>& changes) {
  ojson list = ojson::array();
  // The inner braces become a JSON object because each part is a pair that starts with a string.
  for (const FieldChange& c : changes) list.push_back({{"field", c.field}, {"from", c.from}, {"to", c.to}});
  return list;
}

ApplyResult image_apply(Image& img, const nlohmann::json& obj) {
  if (!obj.is_object()) return fault(ApplyCode::bad_json, "", "the JSON is not an object");
  const Caps caps = decode_capcodes(img);
  // Changes go into a copy, and img is replaced only after the last key has passed, so a fault
  // anywhere leaves the image as it was. Fields not named in obj keep their values.
  Image out = img;
  // A plain nlohmann::json object iterates in key order, so with several faults the one reported
  // is the first by name, not the first in the text.
  for (const auto& [key, v] : obj.items()) {
    if (key == "format") {
      if (!(v.is_number_integer() && v == 1)) return fault(ApplyCode::bad_value, key, "must be 1");
      continue;
    }
    if (key == "rules" || key == "rules_derived") {
      if (!v.is_string()) return fault(ApplyCode::bad_value, key, "must be a string");
      continue;
    }
    const Field* f = find_field(key);
    if (!f) return fault(ApplyCode::bad_key, key, "is not a field of the image");
    // Checking the length here is what keeps v[i] below within the list.
    if (f->count > 1 && (!v.is_array() || static_cast<int>(v.size()) != f->count))
      return fault(ApplyCode::bad_value, key, "must be a list of " + std::to_string(f->count) + " values");
    for (int i = 0; i < f->count; ++i) {
      const nlohmann::json& e = f->count > 1 ? v[i] : v;
      // Compared with the untouched img, not with out. Skipping equal values lets an image take
      // back its own JSON even where store would refuse a value it already holds, such as an
      // invalid capcode, and leaves the raw bytes behind it alone.
      if (e == value_of(*f, i, img, caps)) continue;
      const std::string reason = store(*f, i, e, out);
      if (!reason.empty()) return fault(ApplyCode::bad_value, element_name(*f, i), reason);
    }
  }
  img = out;
  return {ApplyCode::ok, "", ""};
}

namespace {

// The DOM parser, knowing where in the object it is, so that a number no
// double holds (1e400) is a bad value of its key rather than an abort.
class LocatedParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
  // One open object or array. The stack of these, outermost first, spells out the place the parser
  // has reached.
  struct Level {
    bool array;
    std::string key;  // an object's latest key
    int index;        // an array's latest element
  };
  std::vector<Level> path_;

  // Runs at the start of each value, scalar or container, and counts it if it is an array element.
  // The index starts at -1, so the first element becomes 0.
  void value() {
    if (!path_.empty() && path_.back().array) ++path_.back().index;
  }

 public:
  // The false turns exceptions off in the base class, so a parse error ends with sax_parse
  // returning false.
  explicit LocatedParser(nlohmann::json& j) : Base(j, false) {}
  std::string where;       // the key or element of the value at fault, "capcode[0]"
  size_t at = 0;           // the byte it ends at
  bool overflow = false;   // the fault was a number out of range

  // The comma operator counts the value first and then returns the base class's result; the scalar
  // handlers below do the same.
  bool null() { return value(), Base::null(); }
  bool boolean(bool v) { return value(), Base::boolean(v); }
  bool number_integer(number_integer_t v) { return value(), Base::number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return value(), Base::number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return value(), Base::number_float(v, s); }
  bool string(string_t& v) { return value(), Base::string(v); }
  bool binary(binary_t& v) { return value(), Base::binary(v); }
  bool start_object(std::size_t n) {
    // Must precede the push, so that the object is counted in the array around it rather than in
    // its own level. start_array depends on the same order.
    value();
    path_.push_back({false, "", -1});
    return Base::start_object(n);
  }
  bool key(string_t& k) {
    path_.back().key = k;
    return Base::key(k);
  }
  bool end_object() {
    path_.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    value();
    path_.push_back({true, "", -1});
    return Base::start_array(n);
  }
  bool end_array() {
    path_.pop_back();
    return Base::end_array();
  }
  // Builds where from the open levels. For {"capcode":[5,1e400]} the array's latest index is 0, so
  // the fault is at capcode[1]. Outer arrays use their index as it is, since the container inside
  // them was counted when it opened.
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
    // The exception type tells the two faults apart: a number no double can hold arrives as
    // out_of_range, a syntax error as parse_error.
    overflow = std::is_same_v<Exception, nlohmann::json::out_of_range>;
    at = pos;
    for (size_t i = 0; i < path_.size(); ++i) {
      const Level& l = path_[i];
      // The value at fault is not counted yet: it is the element after the latest.
      if (l.array) where += "[" + std::to_string(i + 1 == path_.size() ? l.index + 1 : l.index) + "]";
      else if (!l.key.empty()) where += (where.empty() ? "" : ".") + l.key;
    }
    return Base::parse_error(pos, token, ex);
  }
};

}  // namespace

ApplyResult image_apply_text(Image& img, const std::string& json_text) {
  nlohmann::json obj;
  LocatedParser sax(obj);
  // A text that fails to parse returns before image_apply is called, so img is not touched. A
  // number out of range is reported against its key, any other fault by its byte position.
  if (!nlohmann::json::sax_parse(json_text, &sax) || obj.is_discarded()) {
    if (sax.overflow) return fault(ApplyCode::bad_value, sax.where, "a number too large for any field");
    return fault(ApplyCode::bad_json, "", "not valid JSON (at byte " + std::to_string(sax.at) + ")");
  }
  return image_apply(img, obj);
}

}  // namespace vantiro::cli
