// The image as named fields: show's JSON and text, diff and apply, on
// random images (odd bytes included) and on tables of good and bad values.
#include "cli/image_json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "image/pager_image.h"

namespace vantiro::testing {
namespace {

using cli::ApplyCode;
using cli::Image;
using nlohmann::json;

// Each byte takes any value from 0 to 255, so the images include capcodes out of range, a slot 0
// that is off or in set 2, and bits that no field uses.
Image random_image(std::mt19937& rng) {
  Image img;
  for (int& b : img) b = static_cast<int>(rng() & 0xFF);
  return img;
}

// A new value for element i of key that its field can store, drawn from another random image.
json storable_value(std::mt19937& rng, const std::string& key, int i) {
  // Random bytes can decode to a number that apply refuses as a new capcode, so capcodes are drawn
  // from the two valid ranges, 1..kShortMax and kLongMin..kCapMax, leaving out the gap between
  // them.
  if (key == "capcode") {
    return rng() % 2 ? 1 + static_cast<int32_t>(rng() % capcode::kShortMax)
                     : capcode::kLongMin + static_cast<int32_t>(rng() % (capcode::kCapMax - capcode::kLongMin + 1));
  }
  Image other = random_image(rng);
  // Bit 0 is on and bit 1 is set 2, so 0xFE becomes 0xFD. Apply refuses a change that turns slot 0
  // off or moves it into set 2.
  other[image::kSlotAttr] = (other[image::kSlotAttr] | 1) & ~2;  // slot 0 on and in set 1
  const json v = json(cli::image_json(other, nullptr))[key];
  return i < 0 ? v : v[i];
}

// Builds the name that apply and diff give to a list element, such as capcode[1]; an index of -1
// stands for a field that is no list.
std::string element(const std::string& key, int i) { return i < 0 ? key : key + "[" + std::to_string(i) + "]"; }

// Three properties for each image: its own JSON applies without altering a byte, one changed value
// gives exactly one difference, and the text holds no control bytes.
TEST(ImageJson, RoundTripOnRandomImages) {
  std::mt19937 rng(20240613);
  // The last two letters are a control byte and a byte above 0x7F. Both have to be converted,
  // since dump() throws on a string that is not valid UTF-8.
  const char* rules = "AUYE\x01\xE9";
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE("image " + std::to_string(n));
    const Image img = random_image(rng);
    const nlohmann::ordered_json shown = cli::image_json(img, rules);

    Image same = img;
    // Odd values must pass here although they would be refused as new ones: a value equal to what
    // the image already shows is accepted and keeps its bytes.
    ASSERT_EQ(cli::image_apply(same, json(shown)).code, ApplyCode::ok);
    EXPECT_EQ(same, img);
    ASSERT_EQ(cli::image_apply_text(same, shown.dump()).code, ApplyCode::ok);  // as the command gets it
    EXPECT_EQ(same, img);
    EXPECT_TRUE(cli::image_diff(img, img).empty());

    // One changed field, element or value: diff names exactly it.
    auto it = shown.begin();
    // Relies on rules and format being the last two keys, which the smaller modulus leaves out.
    std::advance(it, rng() % (shown.size() - 2));  // not rules or format
    const std::string key = it.key();
    const bool slot_bit = key == "slot_on" || key == "slot_set";  // slot 0 stays on and in set 1
    // For the two slot fields slot_bit is 1, so the index runs from 1 to 5; for other lists it
    // starts at 0. A field that is no list gets -1.
    const int i = it->is_array() ? static_cast<int>(slot_bit + rng() % (it->size() - slot_bit)) : -1;
    const json old_value = i < 0 ? json(*it) : json((*it)[i]);
    // Drawn again until it differs from the old value, because an equal one would give no
    // difference to find.
    json value = storable_value(rng, key, i);
    while (value == old_value) value = storable_value(rng, key, i);
    // Apply takes a list only at full length, so the change carries the whole field and replaces
    // one element. The other elements go back as shown and must keep their bytes, even undecodable
    // ones.
    json change = {{key, json(*it)}};
    (i < 0 ? change[key] : change[key][i]) = value;

    Image changed = img;
    const cli::ApplyResult r = cli::image_apply(changed, change);
    ASSERT_EQ(r.code, ApplyCode::ok) << key << ": " << r.reason;
    const std::vector<cli::FieldChange> d = cli::image_diff(img, changed);
    // Also catches spills: a second field that moved, or a byte altered without a change of value,
    // would add an entry of its own.
    ASSERT_EQ(d.size(), 1u) << (d.empty() ? "" : cli::diff_line(d[0])) << " and more";
    EXPECT_EQ(d[0].field, element(key, i));
    const json now = json(cli::image_json(changed, nullptr))[key];
    EXPECT_EQ(i < 0 ? now : now[i], value);

    const std::string text = cli::image_text(img, rules);
    // unsigned char matters here: with a signed char the UTF-8 bytes from 0x80 up would be
    // negative and fail the test.
    for (unsigned char c : text) ASSERT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int(c);
  }
}

// In this image each slot is off and in set 1, and each capcode decodes to -32768. Tests that need
// slot 0 on set byte 122 themselves.
Image zero_image() { return Image{}; }

// Reads hand-made bytes through image_json, one or more for each kind of encoding: packed digits,
// bit fields, capcodes and CP437 text.
TEST(ImageJson, ShowsTheStoredEncodings) {
  Image img = zero_image();
  // Low byte first, with 32768 added: 0x135687 is 1267335, and 1267335 - 32768 = 1234567. The same
  // rule makes an empty slot read as -32768.
  img[0] = 0x87, img[1] = 0x56, img[2] = 0x13;          // capcode 1234567
  img[4] = img[5] = img[6] = img[7] = 0xFF;              // a long form the encoder never makes
  // Serial digits run from the low half of byte 103 to the high half of 104, giving 1, 2, 3, 4,
  // and the fifth is the high half of byte 102. The low half of 102 belongs to the security code.
  img[102] = 0x5A, img[103] = 0x21, img[104] = 0x43;    // serial 12345, last security digit A
  img[105] = 0x9C, img[106] = 0x53, img[107] = 'X';
  img[24] = 'H', img[25] = 0x1B;
  // 0xD7 in byte 115 splits into rule_group 3, phase_no 1 and time-out cycle 7. In byte 112 only
  // the low half, 14, is the message code.
  img[112] = 0x4E, img[115] = 0xD7, img[122] = 0x03;
  const nlohmann::ordered_json j = cli::image_json(img, nullptr);

  EXPECT_EQ(j["security_code"], "0000A");
  EXPECT_EQ(j["serial_no"], "12345");
  EXPECT_EQ(j["mfg_year"], 9);
  EXPECT_EQ(j["mfg_month"], 12);
  EXPECT_EQ(j["warranty"], 3);
  EXPECT_EQ(j["factory_code"], "X");
  EXPECT_EQ(j["model1"], std::string(1, '\0'));
  EXPECT_EQ(j["opt_user_msg_code"], 14);
  EXPECT_EQ(j["opt_time_out_cycle"], 7);
  EXPECT_EQ(j["phase_no"], 1);
  EXPECT_EQ(j["rule_group"], 3);
  EXPECT_EQ(j["capcode"], json({1234567, 2134015, -32768, -32768, -32768, -32768}));
  EXPECT_EQ(j["slot_on"][0], true);
  // Slot 0 in set 2 is shown as stored, although apply would refuse it as a change.
  EXPECT_EQ(j["slot_set"], json({2, 1, 1, 1, 1, 1}));
  // Byte 0x1B becomes the arrow that CP437 draws for it, while zero bytes stay U+0000 so that the
  // length of 12 is kept.
  EXPECT_EQ(j["turnon_msg"][0], "H\u2190" + std::string(10, '\0'));
  EXPECT_FALSE(j.contains("rules"));
  EXPECT_EQ(j.back(), 1);
  // The key order is part of the output, which is why image_json returns an ordered_json; plain
  // json would sort the keys.
  EXPECT_EQ(j.begin().key(), "security_code");
  EXPECT_EQ(cli::image_json(img, "ABCDEF")["rules"], "ABCDEF");
}

// Starts from bytes with neighbours that must survive, applies several fields at once and checks
// the stored bytes.
TEST(ImageJson, ApplyStoresInTheFieldsEncoding) {
  Image img = zero_image();
  img[102] = 0x07;
  img[117] = 0x80;  // bit 7 of frame1's byte belongs to no field
  img[8] = img[9] = img[10] = img[11] = 0xFF;
  // rules and format are accepted although no image byte holds them, so that show's output can be
  // given back. The -32768 entries pass because those slots already decode to that value.
  const std::string change = R"({"serial_no": "12345", "warranty": 3, "frame1": 5, "rules": "ZZZZZZ", "format": 1,
      "capcode": [1234567, -32768, 2134015, -32768, -32768, -32768],
      "turnon_msg": ["HI", "", "\u00c7\u0000"], "user_msg": ["", "", "", "", "12345678"]})";
  ASSERT_EQ(cli::image_apply_text(img, change).code, ApplyCode::ok);

  EXPECT_EQ(img[103], 0x21);
  EXPECT_EQ(img[104], 0x43);
  // The new serial digit 5 takes the high half and the 7 of the security code stays in the low
  // half.
  EXPECT_EQ(img[102], 0x57);
  EXPECT_EQ(img[106], 0x33);
  EXPECT_EQ(img[117], 0x85);
  EXPECT_EQ((std::vector<int>{img[0], img[1], img[2], img[3]}), (std::vector<int>{0x87, 0x56, 0x13, 0x00}));
  EXPECT_EQ((std::vector<int>{img[8], img[9], img[10], img[11]}), (std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF}))
      << "a capcode given as it decodes keeps its bytes";
  EXPECT_EQ(img[24], 'H');
  EXPECT_EQ(img[26], ' ') << "a short line is filled with blanks";
  EXPECT_EQ(img[36], ' ');
  // U+00C7 is 0x80 in CP437. The U+0000 after it is stored as a given character; only the places
  // behind the string are filled with blanks.
  EXPECT_EQ(img[48], 0x80);
  EXPECT_EQ(img[49], 0x00);
  EXPECT_EQ(img[50], ' ');
  EXPECT_EQ(img[60], ' ') << "an empty line is all blanks";
  // User messages take 8 bytes each from byte 60, so the fifth starts at 60 + 4 * 8 = 92.
  EXPECT_EQ(img[92], '1');
}

// Each case names the code, the key with its element, and a piece of the reason. The reason is
// searched as a substring, so its wording may grow around that piece.
TEST(ImageJson, BadInputIsNamedAndChangesNothing) {
  const struct {
    const char* json;
    ApplyCode code;
    const char* key;
    const char* reason;
  } cases[] = {
      {R"({"serial_no": )", ApplyCode::bad_json, "", "not valid JSON"},
      {R"([1, 2])", ApplyCode::bad_json, "", "not an object"},
      {R"({"colour": 1})", ApplyCode::bad_key, "colour", "not a field"},
      {R"({"serial_no": "1234"})", ApplyCode::bad_value, "serial_no", "5 characters 0-9 or A-F"},
      {R"({"serial_no": "0a345"})", ApplyCode::bad_value, "serial_no", "5 characters 0-9 or A-F"},
      {R"({"security_code": 12345})", ApplyCode::bad_value, "security_code", "5 characters"},
      {R"({"mfg_month": 16})", ApplyCode::bad_value, "mfg_month", "0..15"},
      {R"({"warranty": -1})", ApplyCode::bad_value, "warranty", "0..15"},
      {R"({"opt_alert_time": 4})", ApplyCode::bad_value, "opt_alert_time", "0..3"},
      {R"({"frame1": 1.5})", ApplyCode::bad_value, "frame1", "whole number 0..127"},
      {R"({"stnd_flag": true})", ApplyCode::bad_value, "stnd_flag", "0..1"},
      {R"({"frame2": 18446744073709551615})", ApplyCode::bad_value, "frame2", "0..127"},
      {R"({"factory_code": "AB"})", ApplyCode::bad_value, "factory_code", "one CP437 character"},
      {R"({"model1": ""})", ApplyCode::bad_value, "model1", "one CP437 character"},
      {R"({"capcode": [1, 2, 3]})", ApplyCode::bad_value, "capcode", "list of 6"},
      {R"({"capcode": [1, 2031615, 1, 1, 1, 1]})", ApplyCode::bad_value, "capcode[1]", "1..2031614 or 2101249"},
      {R"({"capcode": [-32768, -32768, -32768, -32768, -32768, 1000000000]})", ApplyCode::bad_value, "capcode[5]",
       "must be a capcode"},
      {R"({"capcode": [0, 1, 1, 1, 1, 1]})", ApplyCode::bad_value, "capcode[0]", "must be a capcode"},
      {R"({"turnon_msg": ["ABCDEFGHIJKLM", "", ""]})", ApplyCode::bad_value, "turnon_msg[0]", "longer than 12"},
      {R"({"user_msg": ["", "\u20ac", "", "", ""]})", ApplyCode::bad_value, "user_msg[1]", "U+20AC"},
      {R"({"user_msg": "HELLO"})", ApplyCode::bad_value, "user_msg", "list of 5"},
      {R"({"slot_on": [false, true, false, false, false, false], "slot_set": [1, 2, 1, 1, 1, 1]})",
       ApplyCode::bad_value, "slot_on[0]", "first slot is always on"},
      {R"({"slot_set": [2, 1, 1, 1, 1, 1]})", ApplyCode::bad_value, "slot_set[0]", "first slot is always in set 1"},
      {R"({"slot_set": [1, 3, 1, 1, 1, 1]})", ApplyCode::bad_value, "slot_set[1]", "1 or 2"},
      {R"({"slot_on": [true, 1, false, false, false, false]})", ApplyCode::bad_value, "slot_on[1]", "true or false"},
      {R"({"format": 2})", ApplyCode::bad_value, "format", "must be 1"},
      {R"({"rules": ["A"]})", ApplyCode::bad_value, "rules", "string"},
      {R"({"frame1": 5, "frame2": 128})", ApplyCode::bad_value, "frame2", "0..127"},  // frame1 was good
      // No double holds these: the parser names where they stood instead of throwing.
      {R"({"mfg_year": 1e400})", ApplyCode::bad_value, "mfg_year", "too large"},
      {R"({"frame1": 5, "mfg_year": -1e400})", ApplyCode::bad_value, "mfg_year", "too large"},
      {R"({"capcode": [1, 2, 1e999, 0, 0, 0]})", ApplyCode::bad_value, "capcode[2]", "too large"},
      {R"({"rules": "AAAAAA", "x": {"y": [[], [1e400]]}})", ApplyCode::bad_value, "x.y[1][0]", "too large"},
      {R"({"mfg_year": 1)", ApplyCode::bad_json, "", "not valid JSON"},
  };
  Image base = zero_image();
  // Needed by the slot_on case: with slot 0 off in the image, its false would equal the shown
  // value and be accepted.
  base[122] = 0x01;  // slot 0 on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Image img = base;
    const cli::ApplyResult r = cli::image_apply_text(img, c.json);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.key, c.key);
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    // Nothing may be stored before all values are checked: in the case with frame2 at 128, the
    // good frame1 ahead of it must not reach the image.
    EXPECT_EQ(img, base);
  }
  Image img = base;
  EXPECT_EQ(cli::image_apply(img, json::parse(R"({"user_msg": ["", "", "", "", ""]})")).code, ApplyCode::ok);
  // An overlong form of U+0000 and so not valid UTF-8. It is put into a json value directly,
  // because the parser would refuse the text before the field is looked at.
  std::string bad_utf8 = "\xC0\x80";
  EXPECT_NE(cli::image_apply(img, json{{"model2", bad_utf8}}).reason.find("UTF-8"), std::string::npos);
}

// Changed fields come first, in the order of the JSON, then bytes that changed without changing a
// field's value. Byte 102 has no line of its own because the serial number already accounts for
// it.
TEST(ImageJson, DiffLines) {
  Image a = zero_image();
  a[102] = 0x10, a[103] = 0x45, a[104] = 0x23;  // serial 54321
  a[112] = 0x40;
  a[4] = a[5] = a[6] = a[7] = 0xFF;             // capcode 2134015, in a form the encoder never makes
  a[106] = 0x53;
  Image b = a;
  b[102] = 0x20;
  // Clears bit 6, which no field uses, so it can only appear as a byte line.
  b[112] = 0x00;
  b[5] = 0x7F, b[6] = 0xFE;                     // the same capcode in the encoder's form
  b[106] = 0x33;                                // the same warranty
  b[107] = 'A';
  b[60] = 'H';

  std::vector<std::string> lines;
  for (const cli::FieldChange& c : cli::image_diff(a, b)) lines.push_back(cli::diff_line(c));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "serial_no: 54321 -> 54322",
                       R"(factory_code: "\u0000" -> "A")",
                       R"(user_msg[0]: "\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000" -> "H\u0000\u0000\u0000\u0000\u0000\u0000\u0000")",
                       "byte 5: 0xFF -> 0x7F",
                       "byte 6: 0xFF -> 0xFE",
                       "byte 106: 0x53 -> 0x33",
                       "byte 112: 0x40 -> 0x00",
                   }));
  // A FieldChange is the field's name, its old value and its new value, in that order.
  EXPECT_EQ(cli::diff_json({{"serial_no", "54321", "54322"}}).dump(),
            R"([{"field":"serial_no","from":"54321","to":"54322"}])");
}

// Looks for pieces of the printed form, so line breaks and column widths inside each piece are
// checked but the text between the pieces is not.
TEST(ImageJson, TextInTheFormsSections) {
  Image img = zero_image();
  img[0] = 0x87, img[1] = 0x56, img[2] = 0x13;  // capcode 1234567
  // Decodes to -2146430977, a sign and ten digits, which is wider than the column; it must be
  // printed in full and still be followed by a blank.
  img[20] = 0xFF, img[21] = 0xFF, img[22] = 0x20, img[23] = 0x00;  // ten places
  // Byte 118 holds the standard flag in bit 7 and frame 12 below it; byte 116 holds 2 for set 1 in
  // its low half and 3 for set 2 in its high half. A slot's line takes the pair of its own set, so
  // slot 2 shows 012 3.
  img[117] = 0x05, img[118] = 0x8C, img[116] = 0x32;
  img[122] = 0x01, img[123] = 0x02;
  img[24] = 'H', img[25] = 'I', img[26] = 0x1B, img[27] = 0xC9;
  img[100] = 0x21, img[101] = 0x43, img[102] = 0x05;
  // The text prints the month as the hex digit C, where the JSON gives 12.
  img[105] = 0x9C, img[107] = 'X';
  img[110] = 0x22;  // alert time 6 sec, and bit 5 that no field uses
  const std::string text = cli::image_text(img, "AUYEBH");

  for (const char* line : {
           "No.  fff b r CAPCODE   ON SET\n",
           " 1 : 005 2 A 1234567   ON  1\n",
           " 2 : 012 3 U -00032768 OFF 2\n",
           " 6 : 005 2 H -2146430977 OFF 1\n",
           "Phase         : Single a\nRule group    : 0\nStnd flag     : 1\nSET fff b\n 1: 005 2\n 2: 012 3\n",
           "Turn on message\n1 : HI\u2190\u2554\n2 :\n",
           "Security code : 12345\n",
           "Year          : 9\nMonth         : C\n",
           "Factory       : X\n",
           "Omnibus data (Page 1)\nAlert time        : 6 sec\n",
           "Omnibus data (Page 3)\n",
           "Bits no field uses\nbyte 110: 0x20\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  // Without rule letters the r column shows a dash, so the columns keep their places.
  EXPECT_NE(cli::image_text(img, nullptr).find(" 1 : 005 2 - 1234567"), std::string::npos);
}

}  // namespace
}  // namespace vantiro::testing
