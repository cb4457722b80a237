// Recalculation after an edit of the capcode table, kinds 0, 1, 2, 3 and 5,
// as before/after rows, and a property test of entry followed by production steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include "capcode/capcode.h"
#include "capcode/increments.h"
#include "capcode/recalc.h"
#include "capcode_fixture.h"
#include "editor/cursor.h"
#include "image/pager_image.h"
#include "ui/alerts.h"

namespace vantiro::testing {
namespace {

using capcode::capcode_recalc;
using B4 = std::array<int, 4>;

struct Row {
  const char* what;
  int kind;
  int row;        // the slot under the cursor
  Pager before;   // c[row] already holds the entered value for kind 3
  Caps after;     // the list afterwards
  B4 bytes;       // bytes 115..118 afterwards
  int err = -1;   // the error shown when rejected
};

// Stands in the image for the edited slot before a kind 3 call. No row of kRows contains 12345, so
// a slot that should have been written and was not shows up in the last loop of the test.
constexpr int32_t kOldCapcode = 12345;

// gtest finds this by argument-dependent lookup, so it has to stay in Row's namespace. Without it
// a failing case would print the struct as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }

// CapcodeTest is already a gtest fixture, so the row comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class RecalcTest : public CapcodeTest, public ::testing::WithParamInterface<Row> {};

TEST_P(RecalcTest, BeforeAndAfter) {
  const Row& r = GetParam();
  load(r.before);
  if (r.kind == 3) {
    // The image holds the slot's old capcode; the entered one is in the list only.
    int32_t entered = capcode::capcode[r.row];
    capcode::capcode[r.row] = kOldCapcode;
    capcode::capcode_change();
    capcode::capcode[r.row] = entered;
  }
  Caps image_before = decoded();
  auto before = image_bytes();
  press('x');  // closes an error box, if one comes
  capcode_recalc(r.kind, r.row);
  EXPECT_EQ(list(), r.after) << r.what;
  EXPECT_EQ(bytes_115_118(), r.bytes) << r.what;
  if (r.err >= 0) {
    EXPECT_EQ(image_bytes(), before) << r.what << ": a rejected capcode leaves the image";
    ASSERT_EQ(keys.shots.size(), 1u) << r.what;
    EXPECT_EQ(text_of(keys.shots[0], 11, 12, 28), ui::err_menu[r.err]) << r.what;
    return;
  }
  EXPECT_EQ(keys.shots.size(), 0u) << r.what << ": no error box";
  // Valid entries reach the image; invalid ones leave their slot's old bytes.
  Caps img = decoded();
  for (int k = 0; k < 6; ++k) {
    bool written = r.kind == 2 || r.kind == 3 || (r.kind == 5 && r.row != 0);
    int32_t want = written && capcode::is_valid(r.after[k]) ? r.after[k] : image_before[k];
    EXPECT_EQ(img[k], want) << r.what << ", slot " << k;
  }
}

// The ceiling for clamping: a 'D' over 999999998 would make 1000000001, and family A..D stores
// 999999999 instead.
constexpr int kMaxCap = 999999999;

// 1000: frame 62, phase 2. 2008: frame 125, phase 2. 999999998: frame 31, phase 3.
const Row kRows[] = {
    // --- prologue: the set-2 mirror -------------------------------------
    {"frame entry without set 2 mirrors frame1 and collapse1", 0, 1,
     {{1000, 1, 2, 3, 4, 5}, "AAAAAA", 0, 0x25, 0x83, 45, 0x80 | 7},
     {1000, 1, 2, 3, 4, 5}, {0x25, 0xB3, 45, 0x80 | 45}},
    {"collapse entry with set 2 leaves set 2 alone", 1, 1,
     {{1000, 1, 2, 3, 4, 5}, "AAAAAA", 0b000100, 0x25, 0x03, 45, 7},
     {1000, 1, 2, 3, 4, 5}, {0x25, 0x03, 45, 7}},
    {"an unused kind only mirrors", 4, 1,
     {{1000, 1, 2, 3, 4, 5}, "AAAAAA", 0, 0x25, 0x03, 45, 7},
     {1000, 1, 2, 3, 4, 5}, {0x25, 0x33, 45, 45}},

    // --- kind 3, row 0 ----------------------------------------------------
    {"A..D: 1000 gives 1001 and 1003, frame 62, phase 2", 3, 0,
     {{1000, 5, 6, 7, 8, 9}, "ABDAAA", 0, 0xC5, 0x83, 0x80 | 10, 0x80 | 5},
     {1000, 1001, 1003, 1000, 1000, 1000}, {0x25, 0xB3, 62, 0x80 | 62}},
    {"A..D: a set-1 'D' over 999999998 is clamped", 3, 0,
     {{999999998, 5, 6, 7, 8, 9}, "ADAAAA", 0, 0x05, 0, 0, 0},
     {999999998, kMaxCap, 999999998, 999999998, 999999998, 999999998}, {0x35, 0, 31, 31}},
    {"E..H: an 'H' over 999999998 is not clamped and not written", 3, 0,
     {{999999998, 5, 6, 7, 8, 9}, "EHEEEE", 0, 0x45, 0, 0, 0},
     {999999998, 1000000001, 999999998, 999999998, 999999998, 999999998}, {0x45, 0, 31, 31}},
    // set 2 at slots 2 and 4, frame2 = 100: slot j gets frame2 and the new phase_no
    // in bits 4..10 and 2..3 (mask 0xFFFFF803), the others follow it with their offsets.
    {"A..D with set 2: 5004 becomes 4096 + 1600 + 8", 3, 0,
     {{1000, 5, 5004, 7, 8, 9}, "ABACDA", 0b010100, 0x05, 0, 0, 0x80 | 100},
     {1000, 1001, 5704, 1002, 5707, 1000}, {0x25, 0, 62, 0x80 | 100}},
    {"A..D with set 2: a follower above the ceiling takes c[j]", 3, 0,
     {{1004, 5, 999999999, 7, 8, 9}, "AAAADA", 0b010100, 0x00, 0, 0, 31},
     {1004, 1004, kMaxCap, 1004, kMaxCap, 1004}, {0x30, 0, 62, 31}},
    // E..H: mask 0xFFFFF80F keeps slot j's phase bits; followers are not clamped.
    {"E..H with set 2: 5004 keeps its phase", 3, 0,
     {{1000, 5, 5004, 7, 8, 9}, "EFEGHE", 0b010100, 0x45, 0, 0, 100},
     {1000, 1001, 5708, 1002, 5711, 1000}, {0x45, 0, 62, 100}},
    {"E..H with set 2: followers above the ceiling stay unclamped", 3, 0,
     {{1000, 5, 999999999, 7, 8, 9}, "EEEEHE", 0b010100, 0x45, 0, 0, 31},
     {1000, 1000, 999999999, 1000, 1000000002, 1000}, {0x45, 0, 62, 31}},
    {"U..Y: row 0 copies to all six", 3, 0,
     {{4321, 5, 6, 7, 8, 9}, "VVVVVV", 0b000100, 0x15, 0, 9, 0x80 | 9},
     {4321, 4321, 4321, 4321, 4321, 4321}, {0x15, 0, 9, 0x80 | 9}},
    {"A..D row 0: byte 117 replaced whole, stnd_flag kept", 3, 0,
     {{2008, 5, 6, 7, 8, 9}, "AAAAAA", 0, 0x0F, 0x70, 0xFF, 0xFF},
     {2008, 2008, 2008, 2008, 2008, 2008}, {0x2F, 0x00, 125, 0x80 | 125}},

    // --- kind 3, other rows -------------------------------------------------
    {"A..D: 1001 on a set-1 'B' row is accepted", 3, 3,
     {{1000, 1001, 1002, 1001, 1000, 1000}, "ABCBAA", 0, 0x25, 0, 62, 62},
     {1000, 1001, 1002, 1001, 1000, 1000}, {0x25, 0, 62, 62}},
    {"A..D: 1005 gives a phase error", 3, 3,
     {{1000, 1001, 1002, 1005, 1000, 1000}, "ABCBAA", 0, 0x25, 0, 62, 62},
     {1000, 1001, 1002, 1005, 1000, 1000}, {0x25, 0, 62, 62}, 1},
    {"A..D: 1017 gives a frame error", 3, 3,
     {{1000, 1001, 1002, 1017, 1000, 1000}, "ABCBAA", 0, 0x25, 0, 62, 62},
     {1000, 1001, 1002, 1017, 1000, 1000}, {0x25, 0, 62, 62}, 0},
    {"E..H: 1005 on an 'F' row is accepted", 3, 3,
     {{1000, 1001, 1002, 1005, 1000, 1000}, "EFGFEE", 0, 0x45, 0, 62, 62},
     {1000, 1001, 1002, 1005, 1000, 1000}, {0x45, 0, 62, 62}},
    {"E..H: 1017 gives a frame error", 3, 3,
     {{1000, 1001, 1002, 1017, 1000, 1000}, "EFGFEE", 0, 0x45, 0, 62, 62},
     {1000, 1001, 1002, 1017, 1000, 1000}, {0x45, 0, 62, 62}, 0},
    {"a set-2 row is tested against frame2", 3, 4,
     {{1000, 1, 2008, 3, 2009, 5}, "AAAABA", 0b010100, 0x25, 0, 62, 125},
     {1000, 1, 2008, 3, 2009, 5}, {0x25, 0, 62, 125}},
    {"U..Y: a row other than 0 moves no other slot", 3, 2,
     {{1000, 1000, 777, 1000, 1000, 1000}, "UUUUUU", 0, 0x05, 0, 62, 0x80 | 62},
     {1000, 1000, 777, 1000, 1000, 1000}, {0x05, 0, 62, 0x80 | 62}},

    // --- kind 3, first set-2 slot -----------------------------------------
    {"A..D: 'A' on j sets frame2 and derives the set", 3, 2,
     {{1000, 1001, 2008, 3, 4, 5}, "ABAADB", 0b110100, 0x25, 0, 62, 0x80 | 9},
     {1000, 1001, 2008, 3, 2011, 2009}, {0x25, 0, 62, 0x80 | 125}},
    // 2013 has phase 3, its base 2011 phase 2 = phase_no: the base decides
    {"A..D: 'C' on j is tested on c[j] - off(j)", 3, 2,
     {{1000, 1001, 2013, 3, 4, 5}, "ABCADA", 0b010100, 0x25, 0, 62, 9},
     {1000, 1001, 2013, 3, 2014, 5}, {0x25, 0, 62, 125}},
    {"A..D: 'C' on j with a base of the wrong phase", 3, 2,
     {{1000, 1001, 2010, 3, 4, 5}, "ABCADA", 0b010100, 0x35, 0, 62, 9},
     {1000, 1001, 2010, 3, 4, 5}, {0x35, 0, 62, 9}, 1},
    // frame2 from the base: 2017 - 3 = 2014 (frame 125), not 2017 (frame 126)
    {"E..H: 'H' on j takes frame2 from the base, no phase test", 3, 2,
     {{1000, 1001, 2017, 3, 4, 5}, "EFHEFE", 0b010100, 0x45, 0, 62, 0x80},
     {1000, 1001, 2017, 3, 2015, 5}, {0x45, 0, 62, 0x80 | 125}},
    {"A..D: set-2 followers of j are clamped", 3, 2,
     {{1000, 1001, 999999998, 3, 4, 5}, "AAAADA", 0b010100, 0x35, 0, 62, 9},
     {1000, 1001, 999999998, 3, kMaxCap, 5}, {0x35, 0, 62, 31}},

    // --- kind 2 --------------------------------------------------------------
    {"row 0: set-2 slots all take c[j] with frame2 and phase_no, low pair kept", 2, 0,
     {{1000, 5, 2013, 7, 9999, 9}, "ABCADA", 0b010100, 0x15, 0, 62, 100},
     {1000, 1001, 1605, 1000, 1605, 1000}, {0x15, 0, 62, 100}},
    {"row 0 in U..Y: no capcode changes", 2, 0,
     {{1000, 5, 6, 7, 8, 9}, "WWWWWW", 0, 0x25, 0, 62, 0x80 | 62},
     {1000, 5, 6, 7, 8, 9}, {0x25, 0, 62, 0x80 | 62}},
    {"set-1 row: c[0] + off(s)", 2, 3,
     {{1000, 5, 6, 7, 8, 9}, "AAADAA", 0, 0x25, 0, 62, 62},
     {1000, 5, 6, 1003, 8, 9}, {0x25, 0, 62, 62}},
    {"the only set-2 row: c[0] + off(s)", 2, 3,
     {{1000, 5, 6, 7, 8, 9}, "EEEGEE", 0b001000, 0x45, 0, 62, 62},
     {1000, 5, 6, 1002, 8, 9}, {0x45, 0, 62, 62}},
    {"j with offset 0: the others follow c[j]", 2, 2,
     {{1000, 5, 2010, 7, 8, 9}, "AAAABD", 0b110100, 0x25, 0, 62, 125},
     {1000, 5, 2010, 7, 2011, 2013}, {0x25, 0, 62, 125}},
    {"j with offset 2: c[j] stays, the others follow c[j] - off(j)", 2, 2,
     {{1000, 5, 2010, 7, 8, 9}, "AACABD", 0b110100, 0x25, 0, 62, 125},
     {1000, 5, 2010, 7, 2009, 2011}, {0x25, 0, 62, 125}},
    {"set-2 row after j: c[j] - off(j) + off(s)", 2, 4,
     {{1000, 5, 2010, 7, 8, 9}, "AACABD", 0b110100, 0x25, 0, 62, 125},
     {1000, 5, 2010, 7, 2009, 9}, {0x25, 0, 62, 125}},
    {"a letter above 'H' on a row: no capcode changes", 2, 3,
     {{1000, 5, 6, 7, 8, 9}, "AAAZAA", 0, 0x25, 0, 62, 62},
     {1000, 5, 6, 7, 8, 9}, {0x25, 0, 62, 62}},

    // --- kind 5 (the SET bit is already toggled) -----------------------------
    {"row 4 into set 2 alone: c[0] - off(0) + off(4)", 5, 4,
     {{1000, 5, 6, 7, 5000, 9}, "AAAACA", 0b010000, 0x25, 0x02, 62, 62},
     {1000, 5, 6, 7, 1002, 9}, {0x25, 0x02, 62, 62}},
    {"row 4 back into set 1: the same formula", 5, 4,
     {{1000, 5, 6, 7, 5000, 9}, "AAAACA", 0, 0x25, 0x02, 62, 17},
     {1000, 5, 6, 7, 1002, 9}, {0x25, 0x22, 62, 62}},
    {"row 1 becomes j before slot 2: derived from the former j", 5, 1,
     {{1000, 5, 2010, 7, 8, 9}, "ABCAAA", 0b000110, 0x25, 0, 62, 125},
     {1000, 2009, 2010, 7, 8, 9}, {0x25, 0, 62, 125}},
    {"row 3 joins set 2 behind j", 5, 3,
     {{1000, 5, 2010, 7, 8, 9}, "AACDAA", 0b001100, 0x25, 0, 62, 125},
     {1000, 5, 2010, 2011, 8, 9}, {0x25, 0, 62, 125}},
    {"a U..Y row: nothing moves", 5, 3,
     {{1000, 5, 2010, 7, 8, 9}, "UUUUUU", 0b001100, 0x25, 0, 62, 125},
     {1000, 5, 2010, 7, 8, 9}, {0x25, 0, 62, 125}},
};

// The test names are made from what. gtest refuses duplicate names, so each row needs a text that
// stays distinct after case_name.
INSTANTIATE_TEST_SUITE_P(Cases, RecalcTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return case_name(i.param.what); });

// Slot 0 cannot leave set 1, so its toggle must not write the list out. The loaded bytes already
// have frame2 equal to frame1 and both collapse values 0, so mirroring set 1 into set 2 would not
// alter them either.
TEST_F(CapcodeTest, SetToggleOnRowZeroWritesNothing) {
  load({{1000, 1001, 1002, 3, 4, 5}, "ABCAAA", 0, 0x25, 0, 62, 62});
  auto before = image_bytes();
  // Makes the list differ from the image, which still holds 1001 here. If the call encoded the
  // list, 4444 would show up in the byte comparison.
  capcode::capcode[1] = 4444;  // a list value that must not reach the image
  capcode_recalc(5, 0);
  EXPECT_EQ(image_bytes(), before);
  EXPECT_EQ(capcode::capcode[1], 4444);
}

// A rejected number lives only in the list. 1017 lies in frame 63 while slot 0's 1000 lies in
// frame 62, so the entry is refused, and decoding the image again brings back 1001.
TEST_F(CapcodeTest, RejectedCapcodeIsDroppedAtTheNextDecode) {
  load({{1000, 1001, 1002, 1001, 1000, 1000}, "ABCBAA", 0, 0x25, 0, 62, 62});
  capcode::capcode[3] = 1017;
  // The error box waits for a key, so one must be queued before the call.
  press('x');
  capcode_recalc(3, 3);
  capcode::capcode_convert();
  EXPECT_EQ(capcode::capcode[3], 1001);
}

// Random family A..D states with every slot in set 1: after slot 0's capcode is
// entered, every slot is in step (c[k] = c[0] + off(k)), and production steps keep
// it so, with frame1, frame2 and phase_no following slot 0 and the image decoding
// back to the list.
TEST_F(CapcodeTest, EntryThenStepsKeepSetOneInStep) {
  // The fixed seed repeats the same trials on each run with one standard library; the
  // distribution's mapping may differ between libraries.
  std::mt19937 rng(20240611);
  // A frame spans 16 capcodes and a phase 4, so 40 steps cross at least two frame starts and pass
  // through all four phases.
  constexpr int kSteps = 40;
  // Both ends are included, so the limits below can themselves be drawn.
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  for (int trial = 0; trial < 400; ++trial) {
    // Slot 0 stays 'A', offset 0, because the other slots are measured from it.
    char letters_in[7] = "A";
    for (int k = 1; k < 6; ++k) letters_in[k] = static_cast<char>('A' + pick(0, 3));
    letters_in[6] = 0;
    // Room for the offsets and the steps below the gap and below the ceiling;
    // every fourth trial near those ends, the rest anywhere.
    int32_t c0;
    // The 3 is the offset of a 'D'. From c0 = kShortMax - 43, step 40 brings slot 0 to kShortMax -
    // 3 and a 'D' slot to exactly kShortMax, the last value below the gap.
    switch (trial % 4) {
      case 0: c0 = pick(capcode::kShortMax - 3 - kSteps - 40, capcode::kShortMax - 3 - kSteps); break;
      case 1: c0 = pick(capcode::kCapMax - 3 - kSteps - 40, capcode::kCapMax - 3 - kSteps); break;
      case 2: c0 = pick(1, capcode::kShortMax - 3 - kSteps); break;
      default: c0 = pick(capcode::kLongMin, capcode::kCapMax - 3 - kSteps); break;
    }
    // The old capcodes may be anything, even numbers inside the gap, since entering slot 0 has to
    // replace all of them.
    Caps junk;
    for (int32_t& x : junk) x = pick(1, capcode::kCapMax);
    int b115 = pick(0, 255), b116 = pick(0, 255), b117 = pick(0, 255), b118 = pick(0, 255);
    // The mask 0 puts every slot in set 1. The random bytes give phase_no, frame1 and frame2 wrong
    // values that the entry must correct.
    load({junk, letters_in, 0, b115, b116, b117, b118});
    capcode::capcode[0] = c0;
    capcode_recalc(3, 0);

    // Step 0 checks the state right after the entry. The increment comes at the end of the body,
    // so the one after step 40 is not checked and the limits for c0 need no room for it.
    for (int step = 0; step <= kSteps; ++step) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " letters " << letters_in << " c0 " << c0
                                        << " step " << step);
      int32_t lead = capcode::capcode[0];
      ASSERT_EQ(lead, c0 + step);
      for (int k = 1; k < 6; ++k) ASSERT_EQ(capcode::capcode[k], lead + (letters_in[k] - 'A')) << "slot " << k;
      // Holds only because capcode_change has encoded the list after the last increment.
      ASSERT_EQ(decoded(), list());
      ASSERT_EQ(image::phase_no(), capcode::phase_of(lead));
      ASSERT_EQ(image::frame1(), capcode::frame_of(lead));
      // With no slot in set 2, frame2 mirrors frame1 and so follows slot 0 as well.
      ASSERT_EQ(image::frame2(), capcode::frame_of(lead));
      // Bit 7 of byte 118 shares its byte with frame2 and must survive each rewrite of the frame;
      // the low four bits of byte 115 must likewise survive a new phase_no.
      ASSERT_EQ(image::stnd_flag(), (b118 >> 7) & 1);
      ASSERT_EQ(image::byte(115) & 0x0F, b115 & 0x0F);
      // The increment changes the list only, so the encoding has to come second.
      capcode::capcode_inc();
      capcode::capcode_change();
    }
  }
}

}  // namespace
}  // namespace vantiro::testing
