// Production steps after a good write: the serial number and the capcodes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "capcode/capcode.h"
#include "capcode/increments.h"
#include "capcode_fixture.h"
#include "image/pager_image.h"

namespace vantiro::testing {
namespace {

using capcode::capcode_inc;
using capcode::serial_no_inc;

// Fields follow byte order, not digit order: the last digit sits in the high nibble of byte 102,
// whose low nibble isn't part of the number.
struct Serial {
  int b102, b103, b104;      // before
  int a102, a103, a104;      // after
};

// Digits most significant first: 103 low, 103 high, 104 low, 104 high, 102 high.
constexpr Serial kSerials[] = {
    {0x57, 0x21, 0x43, 0x67, 0x21, 0x43},  // 12345 -> 12346, low nibble of 102 kept
    {0x9A, 0x00, 0x00, 0x0A, 0x00, 0x10},  // 00009 -> 00010
    {0x93, 0x90, 0x99, 0x03, 0x01, 0x00},  // 09999 -> 10000
    {0x9F, 0x99, 0x99, 0x0F, 0x00, 0x00},  // 99999 -> 00000
    {0x00, 0x0A, 0x00, 0x00, 0x00, 0x00},  // 1st digit A counts 100000: wraps
    {0xF0, 0x00, 0x00, 0x60, 0x00, 0x10},  // 5th digit F: 00015 + 1 = 00016
    {0x00, 0xC0, 0x00, 0x10, 0x21, 0x00},  // 2nd digit C: 12000 + 1 = 12001
};

// For 12345 the bytes 103, 104 and 102 hold 0x21, 0x43 and 0x57. Only the 5 changes, so 102
// becomes 0x67 and its low nibble 7 survives. Nibbles above 9 count at their full value and carry
// into the next digit.
TEST(SerialNoInc, StepsTheDigitNibbles) {
  for (const Serial& s : kSerials) {
    image::reset();
    // Bytes 101 and 105 border the serial number; the marker 0x77 in them reveals a write outside
    // 102 to 104.
    image::data_wri[101] = 0x77;
    image::data_wri[105] = 0x77;
    image::data_wri[102] = s.b102;
    image::data_wri[103] = s.b103;
    image::data_wri[104] = s.b104;
    serial_no_inc();
    // A failure prints the input bytes in hex in digit order, 103, 104, 102, rather than in
    // address order.
    EXPECT_EQ(image::data_wri[102], s.a102) << std::hex << s.b103 << " " << s.b104 << " " << s.b102;
    EXPECT_EQ(image::data_wri[103], s.a103);
    EXPECT_EQ(image::data_wri[104], s.a104);
    EXPECT_EQ(image::data_wri[101], 0x77);
    EXPECT_EQ(image::data_wri[105], 0x77);
  }
}

// after is the capcode list, not the image: the slot bytes keep the old capcodes until
// capcode_change encodes the list.
struct Step {
  const char* what;
  Pager before;
  Caps after;
  std::array<int, 4> bytes;  // 115..118 afterwards
};

// Largest valid capcode. A single step stops here, but a set-2 slot that moves on to reach slot
// 0's phase can end above it, as the row with 1000000004 shows.
constexpr int kMax = 999999999;

// 1004: frame 62, phase 3, low pair 0. 999999999: frame 31, phase 3.
const Step kSteps[] = {
    // the four worked rows (slots without a value hold 0, which stays 0: its step is undone)
    {"set-1 'B' base keeps phase and frame", {{1003, 1004, 0, 0, 0, 0}, "ABAAAA", 0, 0xC5, 0x11, 0x80 | 5, 0x80 | 9},
     {1004, 1005, 0, 0, 0, 0}, {0xF5, 0x11, 0x80 | 62, 0x80 | 62}},
    {"set-2 slot keeps phase", {{1001, 0, 2008, 0, 0, 0}, "AAAAAA", 0b000100, 0x20, 0, 62, 125},
     {1002, 0, 2009, 0, 0, 0}, {0x20, 0, 62, 125}},
    {"set-2 slot moves on to the phase", {{1003, 0, 2010, 0, 0, 0}, "AAAAAA", 0b000100, 0x20, 0, 62, 0x80 | 7},
     {1004, 0, 2012, 0, 0, 0}, {0x30, 0, 62, 0x80 | 125}},
    {"set-2 slot held back", {{1006, 0, 2010, 0, 0, 0}, "AAAAAA", 0b000100, 0x30, 0, 62, 7},
     {1007, 0, 2010, 0, 0, 0}, {0x30, 0, 62, 125}},

    {"set-1 slot out of step stays", {{1003, 5000, 1005, 1004, 1006, 1003}, "ABCDAA", 0, 0x20, 0, 62, 62},
     {1004, 5000, 1006, 1004, 1007, 1004}, {0x30, 0, 62, 62}},
    // 2016 is in frame 126, its base 2013 in frame 125
    {"frame2 from the first set-2 slot's base", {{1003, 0, 2015, 2011, 0, 0}, "AADAAA", 0b001100, 0x20, 0, 62, 7},
     {1004, 0, 2016, 2012, 0, 0}, {0x30, 0, 62, 125}},
    {"a 'D' set-2 slot moves on by its base", {{1003, 0, 2011, 0, 0, 0}, "AADAAA", 0b000100, 0x20, 0, 62, 7},
     {1004, 0, 2015, 0, 0, 0}, {0x30, 0, 62, 125}},
    {"slot 0 leads whatever its SET bit", {{1003, 1004, 0, 0, 0, 0}, "ABAAAA", 0b000001, 0x20, 0, 62, 7},
     {1004, 1005, 0, 0, 0, 0}, {0x30, 0, 62, 62}},
    {"ceiling: slot 0 and a 'D' slot stay", {{kMax, kMax, 0, 0, 0, 0}, "ADAAAA", 0, 0x30, 0, 31, 31},
     {kMax, kMax, 0, 0, 0, 0}, {0x30, 0, 31, 31}},
    // 999999991 has phase 1: slot 1's step is held back and it keeps 999999999
    {"ceiling: a held-back slot keeps its value", {{999999990, kMax, 0, 0, 0, 0}, "AAAAAA", 0, 0x10, 0, 31, 31},
     {999999991, kMax, 0, 0, 0, 0}, {0x10, 0, 31, 31}},
    {"ceiling: a held-back set-2 slot keeps its value", {{999999990, 0, kMax, 0, 0, 0}, "AAAAAA", 0b000100, 0x10, 0, 31, 31},
     {999999991, 0, kMax, 0, 0, 0}, {0x10, 0, 31, 31}},
    // 999999988 has phase 1 and low pair 0: the set-2 slot climbs past the ceiling
    {"a set-2 slot moving on ends above the ceiling", {{999999987, 0, kMax, 0, 0, 0}, "AAAAAA", 0b000100, 0x10, 0, 31, 31},
     {999999988, 0, 1000000004, 0, 0, 0}, {0x10, 0, 31, 32}},
    {"family E: all six step, fields stay", {{1003, 2010, 7, kMax, 0, -32768}, "EFGHEE", 0b000100, 0x45, 0x11, 0x85, 0x89},
     {1004, 2011, 8, kMax, 1, -32767}, {0x45, 0x11, 0x85, 0x89}},
    {"family U: all six step", {{1003, 1003, 1003, 1003, 1003, 1003}, "UUUUUU", 0, 0x05, 0, 9, 0x89},
     {1004, 1004, 1004, 1004, 1004, 1004}, {0x05, 0, 9, 0x89}},
    {"family Y: all six step", {{1003, 1003, 1003, 1003, 1003, 1003}, "YYYYYY", 0, 0x45, 0, 9, 0x89},
     {1004, 1004, 1004, 1004, 1004, 1004}, {0x45, 0, 9, 0x89}},
};

// Prints the row's description in place of the raw bytes of a struct that contains pointers.
void PrintTo(const Step& s, std::ostream* os) { *os << s.what; }

class CapcodeIncTest : public CapcodeTest, public ::testing::WithParamInterface<Step> {};

// Slot 0 steps first and sets the phase for families A to D. From 1003 it reaches 1004, phase 3,
// so bits 4 and 5 of byte 115 become 3 and 0xC5 turns into 0xF5. A set-2 slot whose own step
// misses that phase moves on only when slot 0's new low pair is 0: with 1004 the slot goes from
// 2010 to 2012, with 1007 it stays at 2010.
TEST_P(CapcodeIncTest, StepsTheList) {
  const Step& s = GetParam();
  load(s.before);
  // Taken after load(), which has already encoded the capcodes, so any difference later comes from
  // capcode_inc alone.
  auto before = image_bytes();
  // capcode_change is deliberately not called here, although production runs it next; it would
  // rewrite the slot bytes that the loop below expects unchanged.
  capcode_inc();
  EXPECT_EQ(list(), s.after) << s.what;
  EXPECT_EQ(bytes_115_118(), s.bytes) << s.what;
  auto after = image_bytes();
  for (int i = 0; i < 128; ++i) {
    // These three were compared with s.bytes above. Byte 116 is not skipped, because the step must
    // leave the collapse values alone.
    if (i == 115 || i == 117 || i == 118) continue;
    EXPECT_EQ(after[i], before[i]) << s.what << ": byte " << i << " is left to capcode_change";
  }
}

// Test names come from the descriptions. GoogleTest requires them to be unique within the suite,
// so each new row needs a what that still differs after case_name().
INSTANTIATE_TEST_SUITE_P(Cases, CapcodeIncTest, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<Step>& i) { return case_name(i.param.what); });

}  // namespace
}  // namespace vantiro::testing
