// Rule letters: derivation from the capcodes after a read, and the "r" cell entry.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "capcode/capcode.h"
#include "capcode/rules.h"
#include "capcode_fixture.h"
#include "editor/cursor.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "ui/alerts.h"
#include "ui/line_input.h"

namespace vantiro::testing {
namespace {

using capcode::rule_entry;
using capcode::rule_set;

struct Derivation {
  const char* what;
  Caps c;
  int b115, b118;
  const char* letters;
};

// c0 = 1000: frame 62, phase 2 (1000..1003), phase 3 (1004..1007); frame 63 from 1008.
const Derivation kDerivations[] = {
    {"exact matches before frame matches", {1000, 1000, 1001, 1002, 1003, 1009}, 0x00, 0x00, "AABCDA"},
    {"x - 3 in frame and phase", {1000, 1005, 1004, 1003, 50000, 1010}, 0x20, 0x00, "ADDDAA"},
    // 1006 - 3 = 1003 has phase 2: with P = 3 the search stops there although 1004 has phase 3
    {"first frame match decides alone", {1000, 1006, 1005, 1004, 1003, 1007}, 0x30, 0x00, "AAAADD"},
    // 992 starts frame 62: 994 first matches at x - 2, 993 at x - 1
    {"x - 2 and x - 1 frame matches", {1000, 994, 993, 995, 1022, 992}, 0x00, 0x00, "ACBDAA"},
    {"frame of capcode[0] not frame1", {1000, 1005, 1005, 1005, 1005, 1005}, 0x2F, 0x7F, "ADDDDD"},
    {"any phase: frame match without phase test", {1000, 1006, 1005, 994, 993, 1022}, 0x40, 0x00, "EHHGFE"},
    {"rule_group bit 7 alone is the any-phase group", {1000, 1002, 1, 1, 1, 1}, 0x80, 0x00, "EGEEEE"},
    {"stnd_flag, phase a..d", {1000, 1005, 1, 1, 1, 1}, 0x20, 0x80, "WWWWWW"},
    {"stnd_flag, phase d", {1000, 1005, 1, 1, 1, 1}, 0x3F, 0x80, "XXXXXX"},
    {"stnd_flag and any phase", {1000, 1005, 1, 1, 1, 1}, 0x70, 0xFF, "YYYYYY"},
    {"undecodable slot 0", {-32768, -32767, -32765, -32800, 0, 1}, 0x00, 0x00, "ABDAAB"},
};

void PrintTo(const Derivation& d, std::ostream* os) { *os << d.what; }

class RuleSetTest : public CapcodeTest, public ::testing::WithParamInterface<Derivation> {};

TEST_P(RuleSetTest, DerivesLettersAndStoresThem) {
  const Derivation& d = GetParam();
  for (int& r : settings::current.rules) r = 'Q';
  for (int k = 0; k < 6; ++k) capcode::capcode[k] = d.c[k];
  image::data_wri[115] = d.b115;
  image::data_wri[117] = 0x05;  // frame1 plays no part
  image::data_wri[118] = d.b118;
  auto before = image_bytes();
  rule_set();
  EXPECT_EQ(letters(), d.letters) << d.what;
  EXPECT_EQ(image_bytes(), before) << "the image is only read";
  EXPECT_NE(dir.read("vantiro.ini").find(std::string("$R:") + d.letters + "\n"), std::string::npos)
      << "settings file:\n" << dir.read("vantiro.ini");
}

INSTANTIATE_TEST_SUITE_P(Cases, RuleSetTest, ::testing::ValuesIn(kDerivations),
                         [](const ::testing::TestParamInfo<Derivation>& i) { return case_name(i.param.what); });

TEST_F(CapcodeTest, RuleSetIgnoresSetBits) {
  Pager p{{1000, 1001, 1002, 1003, 1000, 1000}, "AAAAAA", 0b111110, 0x20, 0, 62, 62};
  load(p);
  rule_set();
  EXPECT_EQ(letters(), "ABCDAA");
}

// --- entry of a letter in the "r" cell -------------------------------------

class RuleEntryTest : public CapcodeTest {
 protected:
  // Slot 0 = 1000 (frame 62, phase 2), slots 1..5 in set 1 at their A..D step, nothing in set 2.
  Pager base{{1000, 1001, 1002, 1003, 1000, 1000}, "ABCDAA", 0, 0x25, 0x11, 62, 62};

  void enter(int row, int first_key) {
    rule_entry(first_key, row);
  }
};

TEST_F(RuleEntryTest, LowerCaseLetterIsTakenAsUpperCaseAndRederives) {
  load(base);
  capcode::capcode[4] = 77777;  // stray value in the list: kind 2 rewrites row 4 from slot 0
  press(ui::kEnter);
  enter(4, 'c');
  EXPECT_EQ(letters(), "ABCDCA");
  EXPECT_EQ(list(), (Caps{1000, 1001, 1002, 1003, 1002, 1000}));
  EXPECT_EQ(decoded(), list());
  EXPECT_NE(dir.read("vantiro.ini").find("$R:ABCDCA\n"), std::string::npos);
  ASSERT_EQ(keys.shots.size(), 1u);
  // The " Inp " box sits below row 4's line (screen row 9): top border on row 10, title from column 15.
  EXPECT_EQ(text_of(keys.shots[0], 14, 10, 7), "\xC9 Inp \xBB");
  EXPECT_EQ(text_of(keys.shots[0], 17, 11, 1), "c");
}

TEST_F(RuleEntryTest, EscapeChangesNothing) {
  load(base);
  auto before = image_bytes();
  auto screen = snapshot();
  enter(2, ui::kEsc);
  EXPECT_EQ(letters(), "ABCDAA");
  EXPECT_EQ(image_bytes(), before);
  EXPECT_EQ(keys.shots.size(), 0u);
  EXPECT_EQ(std::memcmp(snapshot().data(), screen.data(), sizeof(Screen)), 0) << "box not restored";
  EXPECT_FALSE(dir.exists("vantiro.ini"));
}

struct BadLetter {
  int row;
  const char* table;  // letters before
  int key;            // first key; Enter follows
};

const BadLetter kBadLetters[] = {
    {0, "ABCDAA", 'B'},  {0, "ABCDAA", 'd'}, {0, "EFGHEE", 'F'}, {0, "ABCDAA", 'Z'},
    {0, "ABCDAA", '1'},  {1, "ABCDAA", 'E'}, {1, "EFGHEE", 'A'}, {2, "ABCDAA", 'U'},
    {3, "ABCDAA", 'Y'},  {5, "UUUUUU", 'A'}, {5, "YYYYYY", 'E'}, {4, "ABCDAA", ui::kEnter},
    {4, "ABCDAA", ' '},
};

void PrintTo(const BadLetter& b, std::ostream* os) {
  *os << "key " << keys_text(std::string(1, static_cast<char>(b.key))) << " on row " << b.row << " of "
      << b.table;
}

class BadLetterTest : public RuleEntryTest, public ::testing::WithParamInterface<BadLetter> {};

TEST_P(BadLetterTest, GivesRuleErrorAndChangesNothing) {
  const BadLetter& b = GetParam();
  Pager p = base;
  p.letters = b.table;
  load(p);
  auto before = image_bytes();
  auto caps = list();
  if (b.key != ui::kEnter) press(ui::kEnter);
  press('x');  // closes the error box
  enter(b.row, b.key);
  EXPECT_EQ(letters(), b.table);
  EXPECT_EQ(image_bytes(), before);
  EXPECT_EQ(list(), caps);
  ASSERT_FALSE(keys.shots.empty());
  EXPECT_EQ(text_of(keys.shots.back(), 11, 12, 28), " Rule error                 ");
  EXPECT_TRUE(keys.keys.empty());
  EXPECT_FALSE(dir.exists("vantiro.ini"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadLetterTest, ::testing::ValuesIn(kBadLetters));

TEST_F(RuleEntryTest, AOnRowZeroKeepsLettersAndRederivesFromSlotZero) {
  Pager p = base;
  p.c = {1000, 5, 5, 5, 5, 5};
  p.b115 = 0xC7;  // rule_group set, phase 0: both follow slot 0 again
  p.b117 = 0x80 | 10;
  p.b118 = 0x80 | 99;
  load(p);
  press(ui::kEnter);
  enter(0, 'a');
  EXPECT_EQ(letters(), "ABCDAA");
  EXPECT_EQ(list(), (Caps{1000, 1001, 1002, 1003, 1000, 1000}));
  EXPECT_EQ(decoded(), list());
  // phase 2 of 1000 and rule_group 0, time-out cycle kept; frame1 = 62 with bit 7 clear;
  // stnd_flag cleared; the set-2 mirror then gives frame2 = 62 and collapse2 = collapse1.
  EXPECT_EQ(bytes_115_118(), (std::array<int, 4>{0x27, 0x11, 62, 62}));
}

TEST_F(RuleEntryTest, EOnRowZeroResetsTheTable) {
  load(base);
  press(ui::kEnter);
  enter(0, 'e');
  EXPECT_EQ(letters(), "EEEEEE");
  EXPECT_EQ(list(), (Caps{1000, 1000, 1000, 1000, 1000, 1000}));
  EXPECT_EQ(decoded(), list());
  EXPECT_EQ(bytes_115_118(), (std::array<int, 4>{0x45, 0x11, 62, 62}));
}

TEST_F(RuleEntryTest, EOnRowZeroInFamilyEKeepsTheOtherLetters) {
  Pager p = base;
  p.letters = "EFGHEE";
  p.c = {1000, 7, 7, 7, 7, 7};
  load(p);
  press(ui::kEnter);
  enter(0, 'E');
  EXPECT_EQ(letters(), "EFGHEE");
  EXPECT_EQ(list(), (Caps{1000, 1001, 1002, 1003, 1000, 1000}));
}

TEST_F(RuleEntryTest, ULettersSetPhaseAndStndFlagAndCopySlotZero) {
  Pager p = base;
  p.b117 = 0x80 | 40;  // frame1 is kept by U..Y, and frame2 copies it without bit 7
  p.b118 = 5;
  load(p);
  press(ui::kEnter);
  enter(0, 'w');
  EXPECT_EQ(letters(), "WWWWWW");
  EXPECT_EQ(list(), (Caps{1000, 1000, 1000, 1000, 1000, 1000}));
  EXPECT_EQ(decoded(), list());
  EXPECT_EQ(bytes_115_118(), (std::array<int, 4>{0x25, 0x11, 0x80 | 40, 0x80 | 40}));
}

TEST_F(RuleEntryTest, YSetsAnyPhaseAndStndFlag) {
  load(base);
  press(ui::kEnter);
  enter(0, 'y');
  EXPECT_EQ(letters(), "YYYYYY");
  EXPECT_EQ(bytes_115_118(), (std::array<int, 4>{0x45, 0x11, 62, 0x80 | 62}));
  EXPECT_NE(dir.read("vantiro.ini").find("$R:YYYYYY\n"), std::string::npos);
}

}  // namespace
}  // namespace vantiro::testing
