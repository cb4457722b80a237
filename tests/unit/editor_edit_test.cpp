// Field editing and factory data entry, driven by scripted keys through the
// real line editor and boxes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "editor/cursor.h"
#include "editor/factory_data.h"
#include "editor/field_edit.h"
#include "editor/form.h"
#include "case_name.h"
#include "editor_fixture.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "screen_keys.h"
#include "ui/line_input.h"

namespace vantiro::testing {
namespace {

using image::data_wri;

class EditTest : public EditorTest {
 protected:
  SnapshotKeyboard keys;

  void SetUp() override {
    // The base set-up installs the test doubles and resets the program, so it has to run before
    // keys is installed; the other way round the doubles would take over the keyboard again.
    EditorTest::SetUp();
    keys.shots.clear();
    keys.keys.clear();
    platform::install(nullptr, &keys, nullptr, nullptr, nullptr);
  }
  // A key left in the queue means that a field closed early or did not open, so it fails the test
  // even when the bytes are right. Tests that expect no field to open call the editor directly,
  // because edit() would queue keys nobody reads.
  void TearDown() override { EXPECT_TRUE(keys.keys.empty()) << keys.keys.size() << " keys left unread"; }

  void at(int m, int s) {
    editor::cursor.menu = m;
    editor::cursor.smenu = s;
  }
  // First key to the editor, the rest from the keyboard.
  void edit(int first, const char* rest, int last = ui::kEnter) {
    keys.type(rest);
    keys.press(last);
    editor::edit_data(first);
  }
  static std::string bytes(int first, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(data_wri[first + i]));
    return s;
  }
};

// Inside the test bodies the fixture's at(m, s) hides the free at(), so they read a cell through
// this function. The plain char result compares equal to literals such as '\xc9' whether char is
// signed or not.
char cell(const Screen& s, int x, int y) { return static_cast<char>(at(s, x, y).ch); }

// ---------------------------------------------------------------- message lines

// A table of cases run one test each: fresh state per row, and a failed row stops only itself.
template <typename Case>
class EditCaseTest : public EditTest, public ::testing::WithParamInterface<Case> {};

// GoogleTest accepts only letters, digits and underscores in these names and refuses duplicates,
// so the free text goes through case_name, and two rows of one table need texts that still differ
// afterwards.
template <typename Case>
std::string row_name(const ::testing::TestParamInfo<Case>& info) {
  return case_name(info.param.what);
}

struct MessageCase {
  const char* what;
  int group, line;
  int first;
  const char* rest;
  int first_byte, length;
  std::string stored;
};
// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay beside the
// type; without it a failed row is printed as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.what; }

// The first key counts towards the length: 'x' and 15 more make 16 characters, of which 12 are
// kept; '1' and 8 more make 9, of which 8 are kept.
const MessageCase kMessageCases[] = {
    {"user line 1", 7, 0, 'A', "B", 60, 8, "AB      "},
    {"space starts a blank turn-on line", 6, 1, ' ', "", 36, 12, std::string(12, ' ')},
    {"turn-on line keeps twelve", 6, 2, 'x', "123456789abcdef", 48, 12, "x123456789ab"},
    {"last user line keeps eight", 7, 4, '1', "23456789", 92, 8, "12345678"},
    {"backspace first opens an empty line", 7, 2, ui::kBackspace, "Q", 76, 8, "Q       "},
    {"a cursor key first is ignored", 6, 0, ui::kDel, "Hi", 24, 12, "Hi          "},
};

using MessageLineTest = EditCaseTest<MessageCase>;

TEST_P(MessageLineTest, IsRetypedWhole) {
  const MessageCase& c = GetParam();
  // Byte 23 before the first message and byte 100 after the last act as guards, so that a write
  // one byte too far shows on the outermost lines too.
  for (int k = 23; k < 100; ++k) data_wri[k] = '#';
  data_wri[100] = 0x55;
  at(c.group, c.line);
  edit(c.first, c.rest);
  EXPECT_EQ(bytes(c.first_byte, c.length), c.stored);
  EXPECT_EQ(bytes(c.first_byte - 1, 1), "#") << "line before untouched";
  // The last user line ends at byte 99. Its right neighbour holds 0x55 instead of '#' and has the
  // separate check below.
  if (c.first_byte + c.length < 100) {
    EXPECT_EQ(bytes(c.first_byte + c.length, 1), "#") << "line after untouched";
  }
  EXPECT_EQ(data_wri[100], 0x55);
}

INSTANTIATE_TEST_SUITE_P(Lines, MessageLineTest, ::testing::ValuesIn(kMessageCases), row_name<MessageCase>);

// The left edge is column 10 and the field starts at column 12. Twelve characters fill columns 12
// to 23 and put the right edge at 25; eight end at column 19 and put it at 21.
struct MessageBoxCase {
  const char* what;
  int group, line;
  int box_top, right;   // box corners: top row, rightmost column
};
void PrintTo(const MessageBoxCase& c, std::ostream* os) { *os << c.what; }

const MessageBoxCase kMessageBoxCases[] = {
    {"turn-on line 1", 6, 0, 14, 25}, {"turn-on line 3", 6, 2, 16, 25},
    {"user line 1", 7, 0, 19, 21},    {"user line 5", 7, 4, 23, 21},
};

using MessageBoxTest = EditCaseTest<MessageBoxCase>;

TEST_P(MessageBoxTest, OpensBelowTheLineAndEscLeavesItAlone) {
  const MessageBoxCase& c = GetParam();
  for (int k = 24; k < 100; ++k) data_wri[k] = 'm';
  editor::edit_display();
  // Taken before at() moves the cursor. The form is not redrawn afterwards, so a moved highlight
  // cannot disturb the comparison once the box is closed.
  const Screen before = snapshot();
  at(c.group, c.line);
  edit('Z', "Y", ui::kEsc);
  // 'Z' arrives as an argument, so only 'Y' and Esc are read from the keyboard, which makes two
  // pictures. The second shows the box still open as Esc is read.
  ASSERT_EQ(keys.shots.size(), 2u);
  const Screen& open = keys.shots[1];
  EXPECT_EQ(cell(open, 10, c.box_top), '\xc9');
  EXPECT_EQ(cell(open, c.right, c.box_top), '\xbb');
  EXPECT_EQ(cell(open, 10, c.box_top + 2), '\xc8');
  // The columns from 10 through right number right - 9, for example 25 - 9 = 16.
  EXPECT_NE(text_of(open, 10, c.box_top, c.right - 9).find(" Input "), std::string::npos);
  EXPECT_EQ(cell(open, 12, c.box_top + 1), 'Z') << "the first key is typed into the field";
  EXPECT_TRUE(same(snapshot(), before)) << "box closed over the same region";
  EXPECT_EQ(bytes(24, 76), std::string(76, 'm')) << "Esc stores nothing";
}

INSTANTIATE_TEST_SUITE_P(Lines, MessageBoxTest, ::testing::ValuesIn(kMessageBoxCases), row_name<MessageBoxCase>);

// ---------------------------------------------------------------- toggles

struct ToggleCase {
  const char* what;
  int group, slot;
  std::vector<int> before, after;  // bytes 122..127
};
void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.what; }

// Bit 0 of a slot's byte is ON and bit 1 puts it in set 2. Slot 0 has to be on and in set 1, and
// toggling another slot restores that: 0xF6 has bit 0 clear and bit 1 set, and becomes 0xF5 with
// its upper six bits kept.
const ToggleCase kToggleCases[] = {
    {"ON slot 3", 4, 3, {0x01, 0, 0, 0x02, 0, 0}, {0x01, 0, 0, 0x03, 0, 0}},
    {"ON off again", 4, 3, {0x01, 0, 0, 0x03, 0, 0}, {0x01, 0, 0, 0x02, 0, 0}},
    {"ON slot 0 changes nothing", 4, 0, {0x01, 0, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0, 0}},
    {"slot 0 repaired, bits 2-7 kept", 4, 2, {0xF6, 0, 0, 0, 0, 0}, {0xF5, 0, 0x01, 0, 0, 0}},
    {"SET slot 5", 5, 5, {0x01, 0, 0, 0, 0, 0x01}, {0x01, 0, 0, 0, 0, 0x03}},
    {"SET slot 0 stays in set 1", 5, 0, {0x01, 0, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0, 0}},
};

using ToggleTest = EditCaseTest<ToggleCase>;

TEST_P(ToggleTest, OnAndSetKeepSlotZeroOnInSetOne) {
  const ToggleCase& c = GetParam();
  set_bytes(image::kSlotAttr, c.before);
  at(c.group, c.slot);
  editor::edit_onoff();
  std::vector<int> after(data_wri + image::kSlotAttr, data_wri + image::kSlotAttr + 6);
  EXPECT_EQ(after, c.after);
}

INSTANTIATE_TEST_SUITE_P(Toggles, ToggleTest, ::testing::ValuesIn(kToggleCases), row_name<ToggleCase>);

TEST_F(EditTest, SetToggleOnSlotZeroStillRecalculates) {
  // With every slot in set 1 the recalculation mirrors set 1 into set 2.
  data_wri[image::kSlotAttr] = 0x01;
  // The toggle leaves slot 0 as it was, so the second frame changing from 99 to 17 is the only
  // sign here that the recalculation ran.
  data_wri[image::kFrame1] = 17;
  data_wri[image::kFrame2] = 99;
  at(5, 0);
  editor::edit_onoff();
  EXPECT_EQ(image::frame2(), 17);
}

TEST_F(EditTest, SpaceOutsideTheToggledGroupsDoesNothing) {
  // 37 is odd, so the products modulo 256 give 128 different values, and a byte moved from one
  // place to another would be noticed.
  for (int k = 0; k < 128; ++k) data_wri[k] = (k * 37) & 0xFF;
  std::vector<int> before(data_wri, data_wri + 128);
  // Groups 4, 5 and 9 are left out because edit_onoff does act on them.
  for (int m : {0, 1, 2, 3, 6, 7, 8}) {
    at(m, 1);
    editor::edit_onoff();
  }
  EXPECT_EQ(std::vector<int>(data_wri, data_wri + 128), before);
}

// ---------------------------------------------------------------- omnibus step

struct StepCase {
  const char* what;
  int pg, row;
  int byte, before, after;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.what; }

// Each step adds one inside the option's own bits and drops the carry. In 0xB8 bits 3 to 5 are
// 111, so the step clears them and leaves 0x80; in 0xF7 bit 3 alone is clear, so it becomes 0xFF.
const StepCase kStepCases[] = {
    {"alert time 3 wraps to 0", 0, 0, 110, 0xE3, 0xE0},
    {"alarm time", 0, 1, 110, 0xF7, 0xFF},
    {"user msg code 15 wraps, high bits kept", 0, 2, 112, 0xAF, 0xA0},
    {"signature field top bit", 1, 12, 114, 0xFF, 0x7F},
    {"BS3 timer high nibble", 2, 12, 121, 0xF5, 0x05},
    {"BS off timer bits 3-5", 2, 6, 119, 0xB8, 0x80},
};

using OmnibusStepTest = EditCaseTest<StepCase>;

TEST_P(OmnibusStepTest, WrapsWithinTheOptionsBits) {
  const StepCase& c = GetParam();
  data_wri[c.byte] = c.before;
  editor::cursor.pg = c.pg;
  at(9, c.row);
  editor::edit_onoff();
  EXPECT_EQ(data_wri[c.byte], c.after);
  EXPECT_EQ(data_wri[image::kSlotAttr + 5], 0);
}

INSTANTIATE_TEST_SUITE_P(Options, OmnibusStepTest, ::testing::ValuesIn(kStepCases), row_name<StepCase>);

TEST_F(EditTest, OmnibusTextsCycle) {
  // The test relies on the reset having left the first omnibus page showing. The zero image stands
  // for 2 sec, so the first text recorded, after one step, is 4 sec.
  at(9, 0);
  std::vector<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    editor::edit_onoff();
    editor::edit_display();
    seen.push_back(platform::screen_text(5, 69, 7));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"4 sec  ", "6 sec  ", "8 sec  ", "2 sec  ", "4 sec  "}));
}

TEST_F(EditTest, TemporaryOptionSwitchesSlotFiveOn) {
  editor::cursor.pg = 1;
  at(9, 4);  // "Temporary        "
  editor::edit_onoff();
  EXPECT_EQ(image::opt_temporary(), 1);
  EXPECT_EQ(data_wri[127], 0x01) << "enabling turns slot 5 on at once";

  data_wri[127] = 0x02;
  editor::cursor.pg = 0;
  at(9, 0);  // any option, on another byte
  editor::edit_onoff();
  EXPECT_EQ(data_wri[127], 0x03);

  editor::cursor.pg = 1;
  at(9, 4);
  editor::edit_onoff();
  EXPECT_EQ(image::opt_temporary(), 0);
  EXPECT_EQ(data_wri[127], 0x03) << "disabling leaves slot 5 as it is";
}

// ---------------------------------------------------------------- dispatch

TEST_F(EditTest, TypedKeyOpensTheEditorOfTheGroup) {
  settings::current.rules[0] = 'U';  // frame cell editable
  at(0, 0);
  edit('1', "2");
  EXPECT_EQ(image::frame1(), 12);
  at(1, 0);
  edit('5', "");
  EXPECT_EQ(image::collapse1(), 5);
  at(8, 4);
  edit('3', "");
  EXPECT_EQ(data_wri[106], 0x33);
}

TEST_F(EditTest, GroupsWithoutAnEditorTakeNoKeys) {
  for (int m : {4, 5, 9}) {
    at(m, 0);
    // Called without edit(), since these groups read no keys and a queued Enter would fail
    // TearDown.
    editor::edit_data('7');
  }
  EXPECT_TRUE(keys.shots.empty());
  EXPECT_EQ(std::vector<int>(data_wri, data_wri + 128), std::vector<int>(128, 0));
}

// ---------------------------------------------------------------- factory data

struct FactoryCase {
  const char* what;
  int row;
  const char* typed;            // the first character goes to edit_data
  std::vector<int> before;      // bytes 100..109
  std::vector<int> after;
};
void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.what; }

// Digits are packed with the earlier one in the low nibble. 12345 gives 0x21, 0x43 and a 5 in the
// low half of byte 102; serial number 67890 gives 0x76, 0x98 in bytes 103 and 104 and its last
// digit, 0, in the high half of byte 102. The two numbers share that byte, so each must keep the
// other's half. " 42" is 00042: 0x00, 0x40 and a high nibble of 2.
const FactoryCase kFactoryCases[] = {
    {"security code digit order, 102 high kept", 0, "12345",
     {0, 0, 0xA0, 0, 0, 0, 0, 0, 0, 0}, {0x21, 0x43, 0xA5, 0, 0, 0, 0, 0, 0, 0}},
    {"serial number, 102 low kept", 1, "67890",
     {0, 0, 0xFB, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0x0B, 0x76, 0x98, 0, 0, 0, 0, 0}},
    {"security code zero", 0, "0",
     {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0xF0, 0, 0, 0, 0, 0, 0, 0}},
    {"six digits keep five", 1, "123456",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0x50, 0x21, 0x43, 0, 0, 0, 0, 0}},
    {"leading blank skipped", 1, " 42",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0x20, 0x00, 0x40, 0, 0, 0, 0, 0}},
    {"year, month kept", 2, "7",
     {0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0x7C, 0, 0, 0, 0}},
    {"month c is 12", 3, "c",
     {0, 0, 0, 0, 0, 0x30, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0x3C, 0, 0, 0, 0}},
    {"month A is 10", 3, "A",
     {0, 0, 0, 0, 0, 0x31, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0x3A, 0, 0, 0, 0}},
    {"warranty times 17", 4, "3",
     {0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0x33, 0, 0, 0}},
    {"warranty 5", 4, "5",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0x55, 0, 0, 0}},
    {"factory letter upper-cased", 5, "x",
     {0, 0, 0, 0, 0, 0, 0, 'A', 0, 0}, {0, 0, 0, 0, 0, 0, 0, 'X', 0, 0}},
    {"model 1 takes a digit", 6, "7",
     {0, 0, 0, 0, 0, 0, 0, 0, 'A', 0}, {0, 0, 0, 0, 0, 0, 0, 0, '7', 0}},
    {"model 2 letter", 7, "m",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 'A'}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 'M'}},
};

using FactoryDataTest = EditCaseTest<FactoryCase>;

TEST_P(FactoryDataTest, Encodings) {
  const FactoryCase& c = GetParam();
  set_bytes(100, c.before);
  at(8, c.row);
  edit(static_cast<unsigned char>(c.typed[0]), c.typed + 1);
  EXPECT_EQ(std::vector<int>(data_wri + 100, data_wri + 110), c.after);
}

INSTANTIATE_TEST_SUITE_P(Fields, FactoryDataTest, ::testing::ValuesIn(kFactoryCases), row_name<FactoryCase>);

struct RefusalCase {
  const char* what;
  int row;
  const char* typed;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

const RefusalCase kRefusalCases[] = {
    {"negative security code", 0, "-5"},  {"letters", 1, "abc"},
    {"empty serial number", 1, ""},       {"year not a digit", 2, "x"},
    {"month 0", 3, "0"},                  {"month D", 3, "d"},
    {"warranty 6", 4, "6"},               {"factory digit", 5, "7"},
    {"factory blank", 5, " "},            {"model punctuation", 6, "-"},
    {"empty model", 7, ""},
};

using FactoryRefusalTest = EditCaseTest<RefusalCase>;

TEST_P(FactoryRefusalTest, IsSilent) {
  const RefusalCase& c = GetParam();
  // No field here is zero or blank, so a refused entry that cleared its field instead of keeping
  // it would show.
  const std::vector<int> before = {0x21, 0x43, 0x65, 0x87, 0x09, 0x5A, 0x22, 'F', 'M', '2'};
  set_bytes(100, before);
  editor::edit_display();
  const Screen shown = snapshot();
  at(8, c.row);
  // For the empty text, typed + 1 would point past the terminator, and a second Enter would stay
  // in the queue. Enter is therefore given as the first and only key.
  if (*c.typed)
    edit(static_cast<unsigned char>(c.typed[0]), c.typed + 1);
  else
    editor::edit_data(ui::kEnter);
  EXPECT_EQ(std::vector<int>(data_wri + 100, data_wri + 110), before);
  EXPECT_TRUE(same(snapshot(), shown)) << "the box closed and nothing else was drawn";
}

INSTANTIATE_TEST_SUITE_P(Fields, FactoryRefusalTest, ::testing::ValuesIn(kRefusalCases), row_name<RefusalCase>);

TEST_F(EditTest, FactoryEscAfterAGoodValueStoresNothing) {
  // With Enter the same digit would store 0x22 in byte 106.
  at(8, 4);
  edit('2', "", ui::kEsc);
  EXPECT_EQ(data_wri[106], 0);
}

struct FactoryBoxCase {
  const char* what;
  int row;
  int right;  // rightmost column of the box
  const char* title;
  int field;  // column of the input field
};
void PrintTo(const FactoryBoxCase& c, std::ostream* os) { *os << c.what; }

// A five-digit field fills columns 43 to 47 of a box from 41 to 49. A one-character field sits in
// the middle of a box from 41 to 47, whose five inner columns hold only the shorter title.
const FactoryBoxCase kFactoryBoxCases[] = {
    {"security code", 0, 49, " Input ", 43},
    {"serial number", 1, 49, " Input ", 43},
    {"month", 3, 47, " Inp ", 44},
    {"model 2", 7, 47, " Inp ", 44},
};

using FactoryBoxTest = EditCaseTest<FactoryBoxCase>;

TEST_P(FactoryBoxTest, Geometry) {
  const FactoryBoxCase& c = GetParam();
  editor::edit_display();
  const Screen before = snapshot();
  at(8, c.row);
  edit('1', "", ui::kEsc);
  ASSERT_FALSE(keys.shots.empty());
  // Esc is the only key read from the keyboard, so the first picture already shows the '1'.
  const Screen& open = keys.shots[0];
  // Factory row r is drawn on screen row r + 13, so the top edge lies directly below the field
  // being edited.
  EXPECT_EQ(cell(open, 41, c.row + 14), '\xc9');
  EXPECT_EQ(cell(open, c.right, c.row + 14), '\xbb');
  EXPECT_NE(text_of(open, 41, c.row + 14, c.right - 40).find(c.title), std::string::npos);
  EXPECT_EQ(cell(open, c.field, c.row + 15), '1');
  EXPECT_TRUE(same(snapshot(), before));
}

INSTANTIATE_TEST_SUITE_P(Fields, FactoryBoxTest, ::testing::ValuesIn(kFactoryBoxCases), row_name<FactoryBoxCase>);

TEST_F(EditTest, RowsOutsideTheGroupOpenNothing) {
  // Rows 0 to 7 are the factory fields; 8 and -1 are the nearest values outside. factory_set is
  // called directly, so its own range check is what is tested.
  at(8, 8);
  editor::factory_set('1');
  at(8, -1);
  editor::factory_set('1');
  EXPECT_TRUE(keys.shots.empty());
  // The form is not drawn in this test, so a cell in this attribute could come only from
  // factory_set.
  EXPECT_EQ(count_attr(0x0F), 0);
}

}  // namespace
}  // namespace vantiro::testing
