// The settings file: the reader's loose rules, the values it refuses, and the exact text it writes.
#include <gtest/gtest.h>

#include <string>

#include "image/program_name.h"
#include "image/settings_file.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace s = vantiro::settings;
using vantiro::image::fileini_load;
using vantiro::image::fileini_save;
using vantiro::testing::TempDir;

namespace {

// Everything the settings file holds, with the built-in defaults.
struct Settings {
  // The defaults are spelled out here, not fetched from the program, so a changed default shows up
  // as a failure. A load case names only the members that differ from them.
  int com = 0;
  int delay = 50;
  std::string rules = "AAAAAA";
  int autos = 0;
  int omni = 3;
  int msg = 1;
  int sn = 0;
  int cap = 0;
  int wri = 0;
  // Compares all members, including ones added later.
  bool operator==(const Settings&) const = default;
};

// The values are matched by position, so their order must follow the members of Settings; two
// swapped integers would still compile. Rules start empty and are filled from the low byte of each
// entry, so 0x1241 appears as "A". Higher bits are invisible here and need a test of their own.
Settings current() {
  Settings c{s::current.com_port, s::current.delay_second, "", s::current.auto_save, s::current.omni_page, s::current.msg_edit, s::current.sn_inc, s::current.cap_inc, s::current.wri_mode};
  for (int r : s::current.rules) c.rules.push_back(static_cast<char>(r & 0xFF));
  return c;
}

// Used by the test framework to print a mismatch. The letters are the file's own keys, and the
// quotes make blanks in the rules visible.
std::ostream& operator<<(std::ostream& o, const Settings& c) {
  return o << "C" << c.com << " D" << c.delay << " R'" << c.rules << "' A" << c.autos << " O" << c.omni << " M" << c.msg
           << " S" << c.sn << " I" << c.cap << " W" << c.wri;
}

// Must stay above kLoadCases, which copies it: within one source file such objects are initialized
// in the order they are defined.
const std::string kDefaultsText = "$C:0\n$D:50\n$R:AAAAAA\n$A:0\n$O:3\n$M:1\n$S:0\n$I:0\n$W:0\n";

// Settings are global, so each test first puts them back to their defaults. The program name is
// given with folder and extension, which set_file_name() strips, leaving "vantiro.ini" as the file
// the tests use.
class SettingsFile : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    vantiro::shell::reset_all();
    vantiro::image::set_file_name("/opt/station/vantiro.exe");
  }
};

struct LoadCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string text;
  Settings want;
};

// Values the station could not run with are brought into range: a "$W"
// outside 0..2 runs as engineer mode (0); "$O" is kept in 1..3, "$D" in
// 0..1000 and "$C" in 0..255; a short "$R" line stops at its line end. Every value inside
// those ranges reads exactly as written.
const LoadCase kLoadCases[] = {
    {"written_defaults", kDefaultsText, {}},
    {"every_key", "$C:1\n$D:20\n$R:AEUXYB\n$A:1\n$O:2\n$M:0\n$S:1\n$I:1\n$W:1\n",
     {.com = 1, .delay = 20, .rules = "AEUXYB", .autos = 1, .omni = 2, .msg = 0, .sn = 1, .cap = 1, .wri = 1}},
    {"crlf_line_ends", "$C:1\r\n$D:20\r\n$R:AEUXYB\r\n$A:1\r\n$O:2\r\n$M:0\r\n$S:1\r\n$I:1\r\n$W:1\r\n",
     {.com = 1, .delay = 20, .rules = "AEUXYB", .autos = 1, .omni = 2, .msg = 0, .sn = 1, .cap = 1, .wri = 1}},
    {"third_char_not_examined", "$C=1\n", {.com = 1}},
    {"lower_case_key_ignored", "$c:1\n", {}},
    {"no_digits_keeps_value", "$D:30\n$D:abc\n", {.delay = 30}},
    {"digits_up_to_first_non_digit", "$D:12abc\n", {.delay = 12}},
    {"blanks_and_plus_sign", "$D: \t+7\n", {.delay = 7}},
    {"minus_sign", "$A:-1\n$S:-3\n", {.autos = -1, .sn = -3}},
    {"last_of_two_w_lines_wins", "$W:1\n$W:2\n", {.wri = 2}},
    {"keys_in_any_order", "$W:2\n$O:1\n$C:1\n$R:BBBBBB\n", {.com = 1, .rules = "BBBBBB", .omni = 1, .wri = 2}},
    {"single_line", "$O:2\n", {.omni = 2}},
    {"unknown_lines_skipped", "hello\n\n$X:5\n;$C:1\n$M:0\n", {.msg = 0}},
    {"empty_file", "", {}},
    {"key_without_value_at_eof", "$C:1\n$D", {.com = 1}},
    {"rules_as_they_stand", "$R:a b cd\n", {.rules = "a b cd"}},
    {"rules_beyond_six_ignored", "$R:ABCDEFGH\n", {.rules = "ABCDEF"}},
    {"line_in_pieces_of_255", std::string(255, 'x') + "$C:1\n", {.com = 1}},
    {"number_cut_by_the_piece", "$D:" + std::string(252, ' ') + "7\n", {}},
    // Values brought into range.
    {"w_above_range_engineer", "$W:1\n$W:3\n", {.wri = 0}},
    {"w_negative_engineer", "$W:2\n$W:-1\n", {.wri = 0}},
    {"o_zero_clamped", "$O:0\n", {.omni = 1}},
    {"o_negative_clamped", "$O:-4\n", {.omni = 1}},
    {"o_above_clamped", "$O:9\n", {.omni = 3}},
    {"d_negative_pauses_zero", "$D:-20\n", {.delay = 0}},
    {"d_zero_kept", "$D:0\n", {.delay = 0}},
    {"d_top_kept", "$D:1000\n", {.delay = 1000}},
    {"d_above_clamped", "$D:1001\n", {.delay = 1000}},
    {"d_int_max_clamped", "$D:2147483647\n", {.delay = 1000}},
    {"d_beyond_int_clamped", "$D:99999999999999999999\n", {.delay = 1000}},
    {"d_int_min_pauses_zero", "$D:-2147483648\n", {.delay = 0}},
    {"c_top_kept", "$C:255\n", {.com = 255}},
    {"c_above_clamped", "$C:256\n", {.com = 255}},
    {"c_int_max_clamped", "$C:2147483647\n", {.com = 255}},
    {"c_negative_first_port", "$C:-2\n", {.com = 0}},
    {"c_int_min_first_port", "$C:-99999999999\n", {.com = 0}},
    {"short_rules_lf", "$R:XY\n", {.rules = "XYAAAA"}},
    {"short_rules_crlf", "$R:XY\r\n", {.rules = "XYAAAA"}},
    {"short_rules_eof", "$R:XYZ", {.rules = "XYZAAA"}},
    {"empty_rules", "$R:\n", {}},
    {"five_rules_with_blanks", "$R:A B C\n", {.rules = "A B CA"}},
};

// Keeps test listings to the case name instead of a dump of the whole struct.
void PrintTo(const LoadCase& c, std::ostream* o) { *o << c.name; }

// WithParamInterface is used because TestWithParam would bring in a second ::testing::Test base
// beside that of SettingsFile.
class SettingsLoad : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, ReadsAsDescribed) {
  // Keys absent from the text keep their defaults, so "$R:XY" gives "XYAAAA". Long lines are read
  // in pieces of 255 characters: after 255 "x" a "$C:1" starts a new piece and counts as a key,
  // while "$D:" with 252 blanks fills a piece, so the "7" lands in the next one and the delay
  // stays 50.
  dir.write("vantiro.ini", GetParam().text);
  fileini_load();
  EXPECT_EQ(current(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, MissingFileKeepsDefaultsAndCreatesNothing) {
  fileini_load();
  EXPECT_EQ(current(), Settings{});
  // Loading must not write: only a save creates the file.
  EXPECT_FALSE(dir.exists("vantiro.ini"));
}

TEST_F(SettingsFile, RuleLetterReplacesOnlyTheLowByte) {
  // The low byte 0x41 is "A". Loading "B" (0x42) must leave the 0x12 above it alone, giving
  // 0x1242. current() would hide a loss of the upper byte, so the entry is checked directly.
  s::current.rules[0] = 0x1241;
  dir.write("vantiro.ini", "$R:BCDEFG\n");
  fileini_load();
  EXPECT_EQ(s::current.rules[0], 0x1242);
}

TEST_F(SettingsFile, DefaultsWriteFiftyOneBytes) {
  ASSERT_EQ(fileini_save(), 0);
  EXPECT_EQ(dir.read("vantiro.ini"), kDefaultsText);
  EXPECT_EQ(kDefaultsText.size(), 51u);
}

TEST_F(SettingsFile, SaveAndLoadRoundTrip) {
  // Each setting differs from its default, so a key that the save or the load missed would show.
  // All values lie within the accepted ranges, since a clamped one could not come back unchanged.
  s::current.com_port = 1;
  s::current.delay_second = 999;
  // The literal is split because a hex escape takes in every hex digit after it: "\x7FA" would be
  // read as one oversized character.
  const char* letters = "Uy Y\x7F" "A";
  // The cast stops a negative char from filling the upper bytes of the entry with ones.
  for (int i = 0; i < 6; ++i) s::current.rules[i] = static_cast<unsigned char>(letters[i]);
  s::current.auto_save = 1;
  s::current.omni_page = 2;
  s::current.msg_edit = 0;
  s::current.sn_inc = 1;
  s::current.cap_inc = 1;
  s::current.wri_mode = 2;
  const Settings saved = current();
  ASSERT_EQ(fileini_save(), 0);
  EXPECT_EQ(dir.read("vantiro.ini"), "$C:1\n$D:999\n$R:Uy Y\x7F" "A\n$A:1\n$O:2\n$M:0\n$S:1\n$I:1\n$W:2\n");
  // Without this reset the comparison would pass even if the load did nothing.
  s::reset();
  fileini_load();
  EXPECT_EQ(current(), saved);
}

TEST_F(SettingsFile, SaveRewritesEveryLineInOrder) {
  // The save builds the file from memory instead of patching the old text: "junk" disappears,
  // missing keys appear with their defaults, and the loaded 2 and 1 move to their fixed places.
  dir.write("vantiro.ini", "$W:1\n$O:2\njunk\n");
  fileini_load();
  ASSERT_EQ(fileini_save(), 0);
  EXPECT_EQ(dir.read("vantiro.ini"), "$C:0\n$D:50\n$R:AAAAAA\n$A:0\n$O:2\n$M:1\n$S:0\n$I:0\n$W:1\n");
}

TEST_F(SettingsFile, NamedAfterTheProgramInTheCurrentDirectory) {
  // Only the last extension goes, so "station.b.exe" gives "station.b.ini". The folder does not
  // exist, so the save can succeed only if the folder part is dropped.
  vantiro::image::set_file_name("/no/such/dir/station.b.exe");
  ASSERT_EQ(fileini_save(), 0);
  EXPECT_TRUE(dir.exists("station.b.ini"));
}

}  // namespace
