// Conversion between slot bytes and capcodes: the worked table, the forms the
// encoder never makes, and encode/decode as inverses over the valid ranges.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "capcode/capcode.h"
#include "image/pager_image.h"
#include "shell/reset_all.h"

namespace vantiro::capcode {
namespace {

using Bytes = std::array<int, 4>;

Bytes slot_bytes(int k) {
  return {image::data_wri[4 * k], image::data_wri[4 * k + 1], image::data_wri[4 * k + 2], image::data_wri[4 * k + 3]};
}

void put_slot_bytes(int k, Bytes b) {
  for (int i = 0; i < 4; ++i) image::data_wri[4 * k + i] = b[i];
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::reset_all(); }
};

struct Worked {
  int32_t cap;
  Bytes bytes;
};

constexpr Worked kWorked[] = {
    {1, {0x01, 0x80, 0x00, 0x00}},         {32768, {0x00, 0x00, 0x01, 0x00}},
    {1234567, {0x87, 0x56, 0x13, 0x00}},   {2031614, {0xFE, 0x7F, 0x1F, 0x00}},
    {2101249, {0x01, 0x00, 0xFE, 0xFF}},   {12345678, {0x4E, 0x51, 0xC6, 0xFE}},
    {999999999, {0xFF, 0x39, 0x09, 0x89}},
};

TEST_F(ConvertTest, WorkedExamplesEncodeAndDecodeInEverySlot) {
  for (int k = 0; k < 6; ++k) {
    for (const Worked& w : kWorked) {
      image::reset();
      capcode[k] = w.cap;
      capcode_change();
      EXPECT_EQ(slot_bytes(k), w.bytes) << "capcode " << w.cap << " slot " << k;
      capcode[k] = 0;
      capcode_convert();
      EXPECT_EQ(capcode[k], w.cap) << "slot " << k;
    }
  }
}

TEST_F(ConvertTest, OnlyTheSlotsOfValidEntriesChange) {
  for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 37 + 5) & 0xFF;
  int keep[128];
  for (int i = 0; i < 128; ++i) keep[i] = image::data_wri[i];
  capcode[3] = 1234567;  // the other five entries are 0, which is invalid
  capcode_change();
  for (int i = 0; i < 128; ++i) {
    if (i < 12 || i >= 16) {
      EXPECT_EQ(image::data_wri[i], keep[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(slot_bytes(3), (Bytes{0x87, 0x56, 0x13, 0x00}));
}

TEST_F(ConvertTest, AllZeroImageDecodesToMinus32768) {
  capcode_convert();
  for (int k = 0; k < 6; ++k) EXPECT_EQ(capcode[k], -32768);
}

TEST_F(ConvertTest, InvalidCapcodesLeaveTheSlotBytes) {
  const int32_t invalid[] = {2031615, 2101248, 2064383, 0, -1, -32768, 1000000000, INT32_MAX, INT32_MIN};
  for (int32_t x : invalid) {
    put_slot_bytes(2, {0x12, 0x34, 0x56, 0x78});
    capcode[2] = x;
    capcode_change();
    EXPECT_EQ(slot_bytes(2), (Bytes{0x12, 0x34, 0x56, 0x78})) << x;
  }
}

struct Foreign {
  Bytes in;
  int32_t decoded;
  Bytes after_change;  // what capcode_change leaves in the slot
};

// Forms a pager or a file may hold but the encoder never writes.
constexpr Foreign kForeign[] = {
    // valid long capcode from a non-canonical form: rewritten in the encoder's form
    {{0xFF, 0xFF, 0xFF, 0xFF}, 2134015, {0xFF, 0x7F, 0xFE, 0xFF}},
    // address1 above 32768 in the long form
    {{0x40, 0x9C, 0xFE, 0xFF}, 2141248, {0x40, 0x1C, 0xFD, 0xFF}},
    // short form with the largest 21-bit value: inside the gap, left alone
    {{0xFF, 0xFF, 0x1F, 0x00}, 2064383, {0xFF, 0xFF, 0x1F, 0x00}},
    // address2 = 32: the sum wraps to a negative value, left alone
    {{0x00, 0x00, 0x20, 0x00}, -2146496512, {0x00, 0x00, 0x20, 0x00}},
    // address2 = 35080, one below the encoder's smallest: above 999999999, left alone
    {{0x01, 0x00, 0x08, 0x89}, 1000017921, {0x01, 0x00, 0x08, 0x89}},
};

TEST_F(ConvertTest, ForeignFormsDecodeAsComputedAndOnlyValidOnesAreRewritten) {
  for (const Foreign& f : kForeign) {
    put_slot_bytes(1, f.in);
    capcode_convert();
    EXPECT_EQ(capcode[1], f.decoded);
    capcode_change();
    EXPECT_EQ(slot_bytes(1), f.after_change) << f.decoded;
    capcode_convert();
    EXPECT_EQ(capcode[1], f.decoded);
  }
}

TEST_F(ConvertTest, BytesAboveEightBitsCountOnlyByTheirLowByte) {
  put_slot_bytes(0, {0x101, 0x180, 0x300, 0x200});
  capcode_convert();
  EXPECT_EQ(capcode[0], 1);
}

// The conversion of a value is the document's conversion, and touches neither the document nor its list.
TEST_F(ConvertTest, AnImageValueConvertsWithoutTheDocument) {
  for (int k = 0; k < 6; ++k) put_slot_bytes(k, kWorked[k].bytes);
  const image::Image doc = image::current();
  for (int k = 0; k < 6; ++k) capcode[k] = 77;
  image::Image img{};
  Capcodes caps{};
  for (int k = 0; k < 6; ++k) caps[k] = kWorked[6 - k].cap;
  caps[3] = 0;  // invalid: its slot keeps the value's bytes
  img[12] = 0x5A;
  encode(img, caps);
  EXPECT_EQ(img[12], 0x5A);
  const Capcodes back = decode(img);
  for (int k : {0, 1, 2, 4, 5}) EXPECT_EQ(back[k], caps[k]) << "slot " << k;
  EXPECT_EQ(image::current(), doc);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(capcode[k], 77);
  capcode_convert();
  const Capcodes of_doc = decode(doc);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(capcode[k], of_doc[k]);
}

// One value through both directions; false when the round trip fails.
bool round_trips(int32_t x) {
  capcode[0] = x;
  capcode_change();
  capcode[0] = 0;
  capcode_convert();
  if (capcode[0] == x) return true;
  ADD_FAILURE() << "capcode " << x << " came back as " << capcode[0];
  return false;
}

TEST_F(ConvertTest, EveryShortCapcodeComesBack) {
  for (int32_t x = 1; x <= kShortMax; ++x)
    if (!round_trips(x)) return;
}

// Every long capcode at the two ends of each 32768 block (where address1 is 1
// or 32768 and address2 changes), the two range ends, and a prime stride between.
TEST_F(ConvertTest, LongCapcodesComeBackAtEveryBlockEdgeAndOnAStride) {
  for (int32_t q = 0;; ++q) {
    int32_t first = 2068481 + q * 32768;
    if (first > kCapMax) break;
    if (first >= kLongMin && !round_trips(first)) return;
    int32_t last = first + 32767;
    if (last >= kLongMin && last <= kCapMax && !round_trips(last)) return;
  }
  for (int32_t x = kLongMin; x <= kCapMax - 997; x += 997)
    if (!round_trips(x)) return;
  for (int32_t x : {kLongMin, kLongMin + 1, kCapMax - 1, kCapMax})
    if (!round_trips(x)) return;
}

TEST_F(ConvertTest, FieldsOfACapcode) {
  EXPECT_EQ(frame_of(1000), 62);
  EXPECT_EQ(phase_of(1000), 2);
  EXPECT_EQ(low_pair(1003), 3);
  EXPECT_EQ(frame_of(999999999), 31);
  EXPECT_EQ(phase_of(999999999), 3);
  // negative values, which only an undecodable slot yields, use their two's-complement bits
  EXPECT_EQ(frame_of(-32768), 0);
  EXPECT_EQ(frame_of(-1), 127);
  EXPECT_EQ(phase_of(-1), 3);
  EXPECT_EQ(clamp_cap(1000000001), kCapMax);
  EXPECT_EQ(clamp_cap(-5), -5);
}

}  // namespace
}  // namespace vantiro::capcode
