// The form as drawn into the screen buffer: whole rows of text, and the
// attributes of the cells that carry meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "editor/cursor.h"
#include "editor/form.h"
#include "editor_fixture.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"

namespace vantiro::testing {
namespace {

using namespace std::string_literals;
using platform::screen_attr;
using platform::screen_text;

// Gives the form tests one way to load the six slots' capcodes. Going through EditorTest, each
// test begins on fresh doubles and reset state, so a test sets just the bytes and settings that
// differ from that.
class FormTest : public EditorTest {
 protected:
  // Must be given at least six values, since the loop indexes the vector without checking its
  // length.
  static void capcodes(std::vector<int32_t> c) {
    for (int i = 0; i < 6; ++i) capcode::capcode[i] = c[i];
  }
};

// Built from a count because a plain string literal would end at its first NUL. Zero message bytes
// are expected as NUL cells, and row_text fills the gaps between pieces with spaces, so the two
// are told apart.
const std::string kNul8(8, '\0');
const std::string kNul12(12, '\0');

// Page 0 of the omnibus area for an all-zero image.
const std::vector<Piece> kPage0[5] = {
    {{49, "Alert time        : ", 0x0B}, {69, "2 sec  "}},
    {{49, "Alarm time        : ", 0x0B}, {69, "20 sec "}},
    {{49, "User msg 1st code : ", 0x0B}, {69, "0"}},
    {{49, "Out of range      : ", 0x0B}, {69, "Disable"}},
    {{49, "FLEX time         : ", 0x0B}, {69, "Disable"}},
};

// Joins the left-hand form pieces of a row to its omnibus pieces. row_text applies pieces in
// order, so where two overlap the later one wins.
std::vector<Piece> with(std::vector<Piece> a, const std::vector<Piece>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(FormTest, AllZeroImage) {
  capcodes({-32768, -32768, -32768, -32768, -32768, -32768});
  editor::edit_display();

  // Rule letter A fixes the frame: dimmed. The cursor starts on the capcode of slot 1.
  auto slot = [](int i, int cap_attr) {
    // The index counts from 0 but the label from 1, so slot(0, ...) is "1 : " on row 5. The
    // capcode attribute is a parameter because only the slot under the cursor carries 0x3F.
    return std::vector<Piece>{{6, std::to_string(i + 1) + " : ", 0x0B}, {10, "000", 0x07}, {14, "0", 0x0F},
                              {16, "A", 0x0F}, {18, "-00032768", cap_attr}, {28, "OFF", 0x0F}, {32, "1", 0x0F}};
  };
  // A row with no pieces, such as 3, 11 or 23, must be entirely blank in text; its attributes are
  // not looked at.
  expect_rows({
      {3, {}},
      {4, {{5, "No.", 0x1F}, {10, "fff", 0x1F}, {14, "b", 0x1F}, {16, "r", 0x1F}, {18, "CAPCODE", 0x1F},
           {28, "ON", 0x1F}, {31, "SET", 0x1F}, {35, "Phase", 0x1F}, {48, "Omnibus data (Page 1)", 0x1F}}},
      {5, with(with(slot(0, 0x3F), {{35, "Single a ", 0x07}}), kPage0[0])},
      {6, with(slot(1, 0x0F), kPage0[1])},
      {7, with(with(slot(2, 0x0F), {{35, "SET", 0x1F}, {39, "fff", 0x1F}, {43, "b", 0x1F}}), kPage0[2])},
      {8, with(with(slot(3, 0x0F), {{35, " 1: 000 0", 0x07}}), kPage0[3])},
      {9, with(with(slot(4, 0x0F), {{35, " 2: 000 0", 0x07}}), kPage0[4])},
      {10, slot(5, 0x0F)},
      {11, {}},
      {12, {{5, "Turn on message", 0x1F}, {25, "Factory set", 0x1F}}},
      {13, {{6, "1 : ", 0x0B}, {10, kNul12, 0x0F}, {25, "Security code : ", 0x0B}, {41, "00000", 0x0F}}},
      {14, {{6, "2 : ", 0x0B}, {10, kNul12, 0x0F}, {25, "Serial No.    : ", 0x0B}, {41, "00000", 0x0F}}},
      {15, {{6, "3 : ", 0x0B}, {10, kNul12, 0x0F}, {25, "Year          : ", 0x0B}, {41, "0", 0x0F}}},
      {16, {{25, "Month         : ", 0x0B}, {41, "0", 0x0F}}},
      {17, {{5, "User message", 0x1F}, {25, "Warranty      : ", 0x0B}, {41, "0", 0x0F}}},
      {18, {{6, "1 : ", 0x0B}, {10, kNul8, 0x0F}, {25, "Factory       : ", 0x0B}, {41, "\0"s, 0x0F}}},
      {19, {{6, "2 : ", 0x0B}, {10, kNul8, 0x0F}, {25, "Model 1       : ", 0x0B}, {41, "\0"s, 0x0F}}},
      {20, {{6, "3 : ", 0x0B}, {10, kNul8, 0x0F}, {25, "Model 2       : ", 0x0B}, {41, "\0"s, 0x0F}}},
      {21, {{6, "4 : ", 0x0B}, {10, kNul8, 0x0F}}},
      {22, {{6, "5 : ", 0x0B}, {10, kNul8, 0x0F}}},
      {23, {}},
  });
}

TEST_F(FormTest, ShortAndLongCapcodesSetsAndRawBytes) {
  settings::current.rules[0] = 'U';
  settings::current.rules[1] = 'V';
  settings::current.rules[2] = 'A';
  settings::current.rules[3] = 'Y';
  settings::current.rules[4] = 'H';  // the last letter that fixes the frame
  settings::current.rules[5] = 'I';
  // Bytes 115 to 118 feed both sets: 0x62 gives collapse 2 to set 1 and 6 to set 2, while 0x85
  // without bit 7 is frame 005 and 0xFF without it is 127.
  set_bytes(115, {0x50, 0x62, 0x85, 0xFF});  // any phase; collapse 2 / 6; frame 5 (bit 7 noise) / 127 (stnd_flag)
  // One byte per slot: bit 0 turns the slot on and bit 1 picks set 2. So 0x03 in slot 2 shows
  // "ON", set 2 and frame 127, and 0x02 in slot 4 shows "OFF" with the same set.
  set_bytes(122, {0x01, 0x03, 0x00, 0x02, 0x01, 0x00});
  set_bytes(image::kTurnonMsg, {'H', 'I', 0x1B, '[', '2', 'J', 0xB0, 0xFF});
  // Puts the highlight on the frame of slot 1, which rule U leaves editable; that is why "005" is
  // expected in 0x3F there.
  editor::cursor.menu = 0;

  // A long capcode drawn first: the short one after it must wipe the two places it leaves.
  capcodes({999999999, 2031615, 999999999, 1, 0, -5});
  editor::edit_display();
  // The earlier nine digits fill columns 18 to 26, but 2031614 takes only 18 to 24. Without a
  // wipe, columns 25 and 26 would still show the old 9s.
  capcode::capcode[0] = 2031614;
  editor::edit_display();

  expect_rows({
      {5, with({{6, "1 : ", 0x0B}, {10, "005", 0x3F}, {14, "2", 0x0F}, {16, "U", 0x0F}, {18, "2031614", 0x0F},
                {25, "  ", 0x0F}, {28, "ON ", 0x0F}, {32, "1", 0x0F}, {35, "Any phase", 0x07}},
               kPage0[0])},
      {6, with({{6, "2 : "}, {10, "127", 0x0F}, {14, "6"}, {16, "V"}, {18, "002031615", 0x0F}, {28, "ON "}, {32, "2"}},
               kPage0[1])},
      {7, with({{6, "3 : "}, {10, "005", 0x07}, {14, "2"}, {16, "A"}, {18, "999999999"}, {28, "OFF"}, {32, "1"},
                {35, "SET"}, {39, "fff"}, {43, "b"}},
               kPage0[2])},
      {8, with({{6, "4 : "}, {10, "127", 0x0F}, {14, "6"}, {16, "Y"}, {18, "0000001  "}, {28, "OFF"}, {32, "2"},
                {35, " 1: 005 2", 0x07}},
               kPage0[3])},
      {9, with({{6, "5 : "}, {10, "005", 0x07}, {14, "2"}, {16, "H"}, {18, "000000000"}, {28, "ON "}, {32, "1"},
                {35, " 2: 127 6", 0x07}},
               kPage0[4])},
      {10, {{6, "6 : "}, {10, "005", 0x0F}, {14, "2"}, {16, "I"}, {18, "-00000005", 0x0F}, {28, "OFF"}, {32, "1"}}},
      // Bytes from a pager are cells, ESC included; the terminal backend draws them as glyphs.
      {13, {{6, "1 : "}, {10, "HI\x1b[2J\xb0\xff\0\0\0\0"s, 0x0F}, {25, "Security code : "}, {41, "00000"}}},
  });
}

TEST_F(FormTest, CapcodeFieldWidthAtTheRangeEnds) {
  struct Case {
    int32_t value;
    const char* shown;
  } cases[] = {
      {2031614, "2031614  "}, {2031615, "002031615"}, {1, "0000001  "}, {0, "000000000"},
      {-1, "-00000001"},      {2101249, "002101249"}, {-32768, "-00032768"},
  };
  // The short form covers 1 to 2031614 as seven digits and two blanks; 2031615 already needs nine
  // digits. Zero and negative values also fill all nine columns, the minus sign taking the first.
  for (const Case& c : cases) {
    capcodes({c.value, 0, 0, 0, 0, 0});
    editor::edit_display();
    EXPECT_EQ(screen_text(5, 18, 9), c.shown) << c.value;
  }
}

TEST_F(FormTest, PhaseTextFromBitsFourToSix) {
  const std::pair<int, const char*> cases[] = {{0x00, "Single a "}, {0x1F, "Single b "}, {0x20, "Single c "},
                                               {0x30, "Single d "}, {0x40, "Any phase"}, {0x50, "Any phase"},
                                               {0x60, "Any phase"}, {0xF0, "Any phase"}, {0x80, "Single a "}};
  // The low four bits and bit 7 must not matter: 0x1F still reads as phase b, 0x80 as phase a. Any
  // value with bit 6 set reads "Any phase".
  for (auto [b, text] : cases) {
    image::data_wri[115] = b;
    editor::edit_display();
    EXPECT_EQ(screen_text(5, 35, 9), text) << std::hex << b;
  }
}

TEST_F(FormTest, CustomerModeShortensTheFactoryBlock) {
  // Digits are stored low nibble first. The serial number takes 1, 2, 3, 4 from 0x21 and 0x43, and
  // its last digit 5 from the high nibble of 0x59, whose low nibble is the last security digit.
  set_bytes(100, {0x99, 0x99, 0x59, 0x21, 0x43, 0x7C, 0x33, 'K', '7', 'Q'});  // security 99999, serial 12345
  editor::edit_display();  // engineer mode first: customer mode must wipe what it leaves out
  settings::current.wri_mode = 2;
  editor::cursor.menu = 8;  // unreachable there, and the serial number is never highlighted anyway
  editor::cursor.smenu = 1;
  editor::edit_display();

  // Covers a 16-column label plus the widest value of five digits, columns 25 to 45, so a leftover
  // from the engineer layout would show.
  const std::string blank21(21, ' ');
  expect_rows({
      {12, {{5, "Turn on message", 0x1F}, {25, "           ", 0x0B}}},
      {13, {{6, "1 : "}, {10, kNul12}, {25, "Serial No.    : ", 0x0B}, {41, "12345", 0x07}}},
      {14, {{6, "2 : "}, {10, kNul12}, {25, blank21, 0x0B}}},
      {15, {{6, "3 : "}, {10, kNul12}, {25, blank21, 0x0B}}},
      {16, {{25, blank21, 0x0B}}},
      {17, {{5, "User message"}, {25, blank21, 0x0B}}},
      {18, {{6, "1 : "}, {10, kNul8}, {25, blank21, 0x0B}}},
      {20, {{6, "3 : "}, {10, kNul8}, {25, blank21, 0x0B}}},
  });
  EXPECT_EQ(count_attr(0x3F), 0);
}

TEST_F(FormTest, FactoryBlockShowsNibblesAndGlyphs) {
  // Nibbles above 9 from a file show as hexadecimal letters; month 12 as C.
  set_bytes(100, {0x21, 0x43, 0xE5, 0xBA, 0xDC, 0x3C, 0x55, 'X', '7', 0xDB});
  editor::cursor.menu = 8;
  // Entries of the factory block count from 0 at row 13, so 5 is the Factory line on row 18.
  editor::cursor.smenu = 5;
  editor::edit_display();
  EXPECT_EQ(screen_text(13, 41, 5), "12345");
  EXPECT_EQ(screen_text(14, 41, 5), "ABCDE");
  EXPECT_EQ(screen_text(15, 41, 1), "3");
  EXPECT_EQ(screen_text(16, 41, 1), "C");
  EXPECT_EQ(screen_text(17, 41, 1), "5");
  EXPECT_EQ(screen_text(18, 41, 3), "X  ");
  // screen_attr takes column then row, while screen_text takes row then column.
  EXPECT_EQ(screen_attr(41, 18), 0x3F);
  EXPECT_EQ(screen_text(20, 41, 1), "\xdb");
}

// Slot 5 with the temporary option set, cursor on its capcode.
struct TemporaryCase {
  const char* what;
  int wri_mode;
  int slot_attr;  // of every value of slot 5 not under the cursor
  int cap_attr;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const TemporaryCase& c, std::ostream* os) { *os << c.what; }

// FormTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TemporarySlotTest : public FormTest, public ::testing::WithParamInterface<TemporaryCase> {};

TEST_P(TemporarySlotTest, DimmedOnlyInEngineerMode) {
  const TemporaryCase& c = GetParam();
  // Rule U does not fix the frame, so any dimming seen here can come only from the temporary
  // option.
  for (int& r : settings::current.rules) r = 'U';
  capcodes({100, 200, 300, 400, 500, 600});
  image::data_wri[image::kOptTemporary] = 0x04;
  settings::current.wri_mode = c.wri_mode;
  editor::cursor.menu = 3;
  editor::cursor.smenu = 5;
  editor::edit_display();
  expect_rows({{10, {{6, "6 : ", 0x0B}, {10, "000", c.slot_attr}, {14, "0", c.slot_attr}, {16, "U", c.slot_attr},
                     {18, "0000600", c.cap_attr}, {25, "  ", 0x0F}, {28, "OFF", c.slot_attr},
                     {32, "1", c.slot_attr}}}});
  // Only the seven digits of "0000600" are highlighted; the two blanks after them stay 0x0F and
  // are not counted.
  EXPECT_EQ(count_attr(0x3F), c.cap_attr == 0x3F ? 7 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, TemporarySlotTest,
                         ::testing::Values(TemporaryCase{"engineer", 0, 0x07, 0x07},
                                           TemporaryCase{"customer", 2, 0x0F, 0x3F},
                                           TemporaryCase{"factory", 1, 0x0F, 0x0F}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FormTest, FactoryModeNeverHighlights) {
  settings::current.wri_mode = 1;
  for (int m = 0; m <= 9; ++m) {
    editor::cursor.menu = m;
    editor::cursor.smenu = 0;
    editor::edit_display();
    EXPECT_EQ(count_attr(0x3F), 0) << "menu " << m;
  }
}

TEST_F(FormTest, LockedMessagesAreDimmed) {
  settings::current.msg_edit = 0;
  set_bytes(image::kTurnonMsg, {'a', 'b'});
  editor::cursor.menu = 6;  // a stale cursor on a locked line is not shown either
  editor::edit_display();
  expect_rows({
      {13, {{6, "1 : ", 0x0B}, {10, "ab"s + std::string(10, '\0'), 0x07}, {25, "Security code : "}, {41, "00000"}}},
      {22, {{6, "5 : ", 0x0B}, {10, kNul8, 0x07}}},
  });
  EXPECT_EQ(count_attr(0x3F), 0);
}

TEST_F(FormTest, SinglePageHeadingHasNoPageNumber) {
  settings::current.omni_page = 1;
  editor::edit_display();
  // The heading's 13 characters end at column 60 and blanks run on to column 80, so a leftover
  // "(Page 1)" would be caught. Column 60 is the trailing space, which still has the heading
  // attribute.
  EXPECT_EQ(screen_text(4, 48, 33), "Omnibus data " + std::string(20, ' '));
  EXPECT_EQ(screen_attr(60, 4), 0x1F);
}

// Every value text of the three pages for one byte pattern that tells shifts apart.
TEST_F(FormTest, OmnibusValueColumns) {
  // Neighbouring bits of 0xAA differ, so a flag read one bit off flips its text. The bytes 0x5A
  // and 0x3C do the same for nibbles: they must show as A, 5, C, 3, low nibble first.
  set_bytes(110, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
  set_bytes(119, {0xAA, 0x5A, 0x3C});
  const std::vector<std::string> pages[3] = {
      {"6 sec  ", "10 sec ", "*      ", "Disable", "Enable "},
      {"Enable ", "Disable", "Disable", "China  ", "Disable", "Disable", "Enable ", "Disable", "Enable ", "Disable",
       "Enable ", "Disable", "Enable ", "Enable ", "Disable", "Enable "},
      {"Enable ", "Disable", "Enable ", "Disable", "A      ", "2      ", "5      ", "Inverse", "Normal ", "A      ",
       "5      ", "C      ", "3      "},
  };
  for (int p = 0; p < 3; ++p) {
    editor::cursor.pg = p;
    if (p > 0) editor::clr_omn();
    editor::edit_display();
    // cursor.pg counts from 0 and the heading from 1.
    EXPECT_EQ(screen_text(4, 48, 21), "Omnibus data (Page " + std::to_string(p + 1) + ")");
    for (size_t r = 0; r < pages[p].size(); ++r)
      EXPECT_EQ(screen_text(5 + static_cast<int>(r), 69, 7), pages[p][r]) << "page " << p << " row " << r;
  }
}

TEST_F(FormTest, SwitchFromPageTwoToThreeBlanksTheRowsLeft) {
  editor::cursor.pg = 1;
  editor::cursor.menu = 9;
  editor::cursor.smenu = 15;
  editor::edit_display();
  EXPECT_EQ(screen_text(20, 49, 27), "Collapse verify   : Disable");
  EXPECT_EQ(screen_attr(69, 20), 0x3F);

  platform::set_attr(0x07);  // what the main loop leaves in force
  // No clr_omn call here, unlike the test above: the switch itself has to clear the old rows and
  // bring the cursor back to the first line, seen as 0x3F on row 5.
  editor::page_switch();
  editor::edit_display();
  EXPECT_EQ(editor::cursor.pg, 2);
  expect_rows({
      {4, {{5, "No."}, {10, "fff"}, {14, "b"}, {16, "r"}, {18, "CAPCODE"}, {28, "ON"}, {31, "SET"}, {35, "Phase"},
           {48, "Omnibus data (Page 3)", 0x1F}}},
      {5, {{6, "1 : "}, {10, "000"}, {14, "0"}, {16, "A"}, {18, "000000000"}, {28, "OFF"}, {32, "1"},
           {35, "Single a "}, {49, "Battery low check : ", 0x0B}, {69, "Disable", 0x3F}}},
      {17, {{5, "User message"}, {25, "Warranty      : "}, {41, "0"}, {49, "BS3 timer         : "}, {69, "0"}}},
      {18, {{6, "1 : "}, {10, kNul8}, {25, "Factory       : "}, {41, "\0"s}}},
      {19, {{6, "2 : "}, {10, kNul8}, {25, "Model 1       : "}, {41, "\0"s}}},
      {20, {{6, "3 : "}, {10, kNul8}, {25, "Model 2       : "}, {41, "\0"s}}},
  });
  // Row 19 held a page 2 label; its blanked cells must carry the attribute that was in force at
  // the switch, not the label's 0x0B.
  EXPECT_EQ(screen_attr(60, 19), 0x07);
}

}  // namespace
}  // namespace vantiro::testing
