// Typed entry of frame, collapse and capcode cells through the real boxes and line editor.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "capcode/capcode.h"
#include "capcode/table_entry.h"
#include "capcode_fixture.h"
#include "editor/cursor.h"
#include "image/pager_image.h"
#include "ui/alerts.h"
#include "ui/line_input.h"

namespace vantiro::testing {
namespace {

using capcode::capcode_entry;
using capcode::collapse_entry;
using capcode::frame_entry;

// Types text after the first key (text[0] is key_c), then Enter unless the text ends in Escape.
class EntryTest : public CapcodeTest {
 protected:
  // Plays the keystrokes after the first from the keyboard queue, since the editor gets its first
  // key as an argument. The whole queue has to be set up before entry is called, because entry
  // returns only when the edit, and any error box, is over.
  void run(void (*entry)(int, int), int row, const std::string& text, bool error_box) {
    for (size_t i = 1; i < text.size(); ++i) press(static_cast<unsigned char>(text[i]));
    // A lone "\r" already finishes the field as the first key, so a queued Enter would be left
    // over.
    if (text.empty() || (text.back() != ui::kEsc && text != "\r")) press(ui::kEnter);
    // Dismisses the error box. It is queued last, so the final snapshot shows that box.
    if (error_box) press('x');
    entry(text.empty() ? ui::kEnter : static_cast<unsigned char>(text[0]), row);
    // A leftover key means the entry ended early or an expected error box never waited for its
    // key.
    EXPECT_TRUE(keys.keys.empty()) << keys.keys.size() << " keys left";
  }
  // Reads the 28 characters at column 11, row 12 from the screen as it was when the last key was
  // taken. Expected messages are therefore padded with blanks to 28.
  std::string error_shown() const {
    return keys.shots.empty() ? std::string() : text_of(keys.shots.back(), 11, 12, 28);
  }
};

// Slot 0 in family U (frames typed), slot 3 in set 2.
const Pager kTable{{1000, 1000, 1000, 1000, 1000, 1000}, "UUUUUU", 0b001000, 0x05, 0x21, 0x80 | 10, 0x80 | 20};
// Same bytes as kTable but with no slot in set 2, the condition under which set 1 values are
// mirrored.
const Pager kOneSet{{1000, 1000, 1000, 1000, 1000, 1000}, "UUUUUU", 0, 0x05, 0x21, 0x80 | 10, 0x80 | 20};

struct FrameCase {
  const char* typed;
  int row;
  bool good;
  int b117, b118;  // afterwards
};

// Rows 0 to 2 store in byte 117 with bit 7 clear, row 3 in byte 118 with bit 7 set. Digits before
// a stray character count, so "12x" gives 12, while a field with no digits is an error.
const FrameCase kFrames[] = {
    {"45", 1, true, 45, 0x80 | 20},        {"127", 0, true, 127, 0x80 | 20},
    {"12x", 2, true, 12, 0x80 | 20},       {"007", 1, true, 7, 0x80 | 20},
    {"99", 3, true, 0x80 | 10, 0x80 | 99}, {"\x1b", 1, true, 0x80 | 10, 0x80 | 20},
    {"128", 1, false, 0x80 | 10, 0x80 | 20}, {"-1", 1, false, 0x80 | 10, 0x80 | 20},
    {"x", 1, false, 0x80 | 10, 0x80 | 20},   {"\r", 1, false, 0x80 | 10, 0x80 | 20},
    {"-", 3, false, 0x80 | 10, 0x80 | 20},
};

// gtest finds this overload through the argument's namespace and uses it to print the case, so it
// must stay beside FrameCase.
void PrintTo(const FrameCase& f, std::ostream* os) {
  *os << keys_text(f.typed) << " on row " << f.row;
}

class FrameEntryTest : public EntryTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameEntryTest, StoresInTheRowsSet) {
  const FrameCase& f = GetParam();
  load(kTable);
  run(frame_entry, f.row, f.typed, !f.good);
  EXPECT_EQ(image::byte(117), f.b117) << f.typed;
  EXPECT_EQ(image::byte(118), f.b118) << f.typed;
  EXPECT_EQ(image::byte(116), 0x21) << "set 2 in use: no mirror";
  if (!f.good) {
    EXPECT_EQ(error_shown(), " Frame spec error (000..127)");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameEntryTest, ::testing::ValuesIn(kFrames));

TEST_F(EntryTest, FrameBoxSitsBelowTheRow) {
  load(kTable);
  run(frame_entry, 2, "45", false);
  // Two shots for "45": the '4' is passed in, so only '5' and Enter come from the keyboard.
  ASSERT_EQ(keys.shots.size(), 2u);
  EXPECT_EQ(text_of(keys.shots[0], 10, 8, 7), "\xC9 Inp \xBB");
  // The third cell is the NUL fill of the unused place; the explicit length keeps it in the
  // expected string.
  EXPECT_EQ(text_of(keys.shots[1], 12, 9, 3), std::string("45\0", 3));
}

TEST_F(EntryTest, FrameOnASetOneRowMirrorsIntoSetTwoWhileSetTwoIsEmpty) {
  load(kOneSet);
  run(frame_entry, 1, "45", false);
  EXPECT_EQ(image::byte(117), 45);
  EXPECT_EQ(image::byte(118), 0x80 | 45);
  // The low digit 1 of 0x21 is copied over the high digit 2, giving 0x11.
  EXPECT_EQ(image::byte(116), 0x11);
}

// Escape drops the typing but not the mirroring: byte 118 goes from frame 20 to set 1's frame 10.
TEST_F(EntryTest, EscapeOnFrameStillMirrors) {
  load(kOneSet);
  run(frame_entry, 1, "\x1b", false);
  EXPECT_EQ(image::byte(118), 0x80 | 10);
  EXPECT_EQ(image::byte(116), 0x11);
}

struct CollapseCase {
  const char* typed;
  int row;
  bool good;
  int b116;  // afterwards
};

// Set 1 rows replace the low three bits, row 3 bits 4 to 6: from 0x21, "3" on row 1 gives 0x23 and
// "7" on row 3 gives 0x71.
const CollapseCase kCollapses[] = {
    {"3", 1, true, 0x23},  {"7", 3, true, 0x71},  {"0", 0, true, 0x20},  {"\x1b", 1, true, 0x21},
    {"8", 1, false, 0x21}, {"9", 3, false, 0x21}, {"-", 1, false, 0x21}, {" ", 1, false, 0x21},
    {"\r", 1, false, 0x21},
};

void PrintTo(const CollapseCase& c, std::ostream* os) {
  *os << keys_text(c.typed) << " on row " << c.row;
}

class CollapseEntryTest : public EntryTest, public ::testing::WithParamInterface<CollapseCase> {};

TEST_P(CollapseEntryTest, StoresInTheRowsSet) {
  const CollapseCase& c = GetParam();
  Pager p = kTable;
  p.b116 = 0x21 | 0x88;  // bits 3 and 7 are kept by every collapse write
  load(p);
  run(collapse_entry, c.row, c.typed, !c.good);
  EXPECT_EQ(image::byte(116), c.b116 | 0x88) << c.typed;
  if (!c.good) {
    EXPECT_EQ(error_shown(), " Collapse spec error (0..7) ");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CollapseEntryTest, ::testing::ValuesIn(kCollapses));

TEST_F(EntryTest, CollapseOnASetOneRowMirrorsWhileSetTwoIsEmpty) {
  load(kOneSet);
  run(collapse_entry, 2, "3", false);
  EXPECT_EQ(image::byte(116), 0x33);
}

struct CapcodeCase {
  const char* typed;
  // A value that fails the range test still stays in the list; only the image keeps 1000.
  int32_t in_list;   // capcode[0] afterwards
  bool range_error;
};

// Row 0 in family U copies an accepted value to every slot.
const CapcodeCase kCapcodes[] = {
    {"999999999", 999999999, false}, {"2101249", 2101249, false}, {"1", 1, false},
    {"1000000000", 100000000, false},  // the tenth digit does not fit the field
    {"  42", 42, false},               {"77x9", 77, false},
    {"2031615", 2031615, true},        {"2101248", 2101248, true},
    {"0", 0, true},                    {"-5", -5, true},
    {"abc", 1000, false},              {"\x1b", 1000, false},
    {"\r", 1000, false},
};

void PrintTo(const CapcodeCase& c, std::ostream* os) { *os << keys_text(c.typed); }

class CapcodeEntryTest : public EntryTest, public ::testing::WithParamInterface<CapcodeCase> {};

TEST_P(CapcodeEntryTest, RangeTestThenRecalculation) {
  const CapcodeCase& c = GetParam();
  load(kOneSet);
  run(capcode_entry, 0, c.typed, c.range_error);
  EXPECT_EQ(capcode::capcode[0], c.in_list) << c.typed;
  if (c.range_error) {
    EXPECT_EQ(error_shown(), " CAPCODE spec error         ");
    EXPECT_EQ(decoded(), (Caps{1000, 1000, 1000, 1000, 1000, 1000})) << "image untouched";
  } else {
    Caps all;
    all.fill(c.in_list);
    EXPECT_EQ(decoded(), all) << c.typed;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CapcodeEntryTest, ::testing::ValuesIn(kCapcodes));

TEST_F(EntryTest, CapcodeBoxSitsBelowTheRow) {
  load(kOneSet);
  run(capcode_entry, 5, "12", false);
  ASSERT_EQ(keys.shots.size(), 2u);
  // The box's top edge is on screen row 11 for table row 5, six below, as the frame box is at 8
  // for row 2.
  EXPECT_EQ(text_of(keys.shots[0], 15, 11, 13), "\xC9\xCD\xCD Input \xCD\xCD\xBB");
}

// Family A..D, row 3 with 'B' in set 1: the recalculation rejects a base of the wrong phase.
TEST_F(EntryTest, CapcodeRejectedByTheRecalculationKeepsTheImage) {
  load({{1000, 1001, 1002, 1001, 1000, 1000}, "ABCBAA", 0, 0x25, 0, 62, 62});
  auto before = image_bytes();
  // 1005 / 4 = 251, which is phase 3, while 1001 / 4 = 250 is phase 2 like the other entries.
  run(capcode_entry, 3, "1005", true);
  EXPECT_EQ(error_shown(), " Phase error                ");
  EXPECT_EQ(image_bytes(), before);
  // Decodes the list afresh from the image, which proves the old 1001 is still stored there.
  capcode::capcode_convert();
  EXPECT_EQ(capcode::capcode[3], 1001);
}

// Escape re-tests the value in the list, here one a pager left out of step.
TEST_F(EntryTest, EscapeOnCapcodeRetestsTheValueFromThePager) {
  // 1017 has the right phase, 2, but 1017 / 16 = 63, not the frame 62 of the other entries.
  load({{1000, 1001, 1002, 1017, 1000, 1000}, "ABCBAA", 0, 0x25, 0, 62, 62});
  run(capcode_entry, 3, "\x1b", true);
  EXPECT_EQ(error_shown(), " Frame error                ");
}

}  // namespace
}  // namespace vantiro::testing
