/*
 * Follows a text attribute byte on its way to a curses terminal. colour_depth() settles on 16
 * colours, 8 or none from what the terminal offers, term_style() turns the byte into colours and
 * flags for that depth, and colour_pair() gives the two colours a pair number. Expected colours
 * use the curses order, where red is 1 and blue 4; the attribute byte has these two the other way
 * round.
 */
#include "platform/colours.h"

#include <gtest/gtest.h>

#include <set>

using namespace vantiro::platform;

namespace {
// curses colour numbers
constexpr int kBlack = 0, kRed = 1, kGreen = 2, kCyan = 6, kBlue = 4, kWhite = 7, kBright = 8;
}  // namespace

// The low four bits are the foreground, the next three the background and the top bit blink. In
// 0x1C, C is 8 + 4, bright red, which becomes curses 1 + 8 = 9, and background 1 becomes curses 4.
// Brightness lives in the colour number here, so bold stays off.
TEST(Colours, AttributesOnSixteenColours) {
  const struct {
    uint8_t attr;
    TermStyle style;
  } cases[] = {
      {0x07, {kWhite, kBlack, false, false, false}},
      {0x34, {kRed, kCyan, false, false, false}},            // title row: red on cyan
      {0x1C, {kRed + kBright, kBlue, false, false, false}},  // light red on blue
      {0x1F, {kWhite + kBright, kBlue, false, false, false}},
      {0x9F, {kWhite + kBright, kBlue, false, true, false}},
      {0x0B, {kCyan + kBright, kBlack, false, false, false}},
      {0x3F, {kWhite + kBright, kCyan, false, false, false}},
      {0x08, {kBlack + kBright, kBlack, false, false, false}},
      {0x42, {kGreen, kRed, false, false, false}},
      {0xF0, {kBlack, kWhite, false, true, false}},
  };
  for (auto& c : cases) {
    TermStyle s = term_style(c.attr, 16);
    EXPECT_EQ(s.fg, c.style.fg) << std::hex << int(c.attr);
    EXPECT_EQ(s.bg, c.style.bg) << std::hex << int(c.attr);
    EXPECT_EQ(s.bold, c.style.bold) << std::hex << int(c.attr);
    EXPECT_EQ(s.blink, c.style.blink) << std::hex << int(c.attr);
  }
}

TEST(Colours, EightColoursShowBrightForegroundAsBold) {
  const struct {
    uint8_t attr;
    int fg, bg;
    bool bold, blink;
  } cases[] = {
      {0x07, kWhite, kBlack, false, false}, {0x0F, kWhite, kBlack, true, false}, {0x1C, kRed, kBlue, true, false},
      {0x9F, kWhite, kBlue, true, true},    {0x34, kRed, kCyan, false, false},  {0x08, kBlack, kBlack, true, false},
  };
  for (auto& c : cases) {
    TermStyle s = term_style(c.attr, 8);
    EXPECT_EQ(s.fg, c.fg) << std::hex << int(c.attr);
    EXPECT_EQ(s.bg, c.bg) << std::hex << int(c.attr);
    EXPECT_EQ(s.bold, c.bold) << std::hex << int(c.attr);
    EXPECT_EQ(s.blink, c.blink) << std::hex << int(c.attr);
  }
}

// With no colours, a background other than black is shown as reverse: 0x9F has a blue one, 0x0F a
// black one.
TEST(Colours, MonochromeKeepsBrightBlinkAndBackground) {
  TermStyle plain = term_style(0x07, 0), bright = term_style(0x0F, 0), boxed = term_style(0x9F, 0);
  EXPECT_FALSE(plain.bold || plain.reverse || plain.blink);
  EXPECT_TRUE(bright.bold);
  EXPECT_FALSE(bright.reverse);
  EXPECT_TRUE(boxed.bold && boxed.blink && boxed.reverse);
}

// Eight colours on eight backgrounds need 64 pairs, so 63 falls back to monochrome. Sixteen on
// eight make 128, and having just 128 pairs still drops to depth 8.
TEST(Colours, DepthFollowsColoursAndPairs) {
  const struct {
    int colors, pairs, depth;
  } cases[] = {{256, 65536, 16}, {16, 256, 16}, {16, 128, 8}, {8, 64, 8}, {8, 63, 0}, {0, 0, 0}, {2, 0, 0}};
  for (auto& c : cases) EXPECT_EQ(colour_depth(c.colors, c.pairs), c.depth) << c.colors << "/" << c.pairs;
}

// Every combination an attribute can make gets a pair of its own that the terminal has.
TEST(Colours, PairsAreDistinctAndInRange) {
  const struct {
    int depth, pairs;
  } cases[] = {{16, 65536}, {16, 129}, {8, 256}, {8, 64}};
  for (auto& c : cases) {
    std::set<int> used;
    for (int a = 0; a < 256; ++a) {
      if (a & 0x80) continue;  // blink changes no colour
      TermStyle s = term_style(static_cast<uint8_t>(a), c.depth);
      int p = colour_pair(s.fg, s.bg, c.depth, c.pairs);
      EXPECT_GE(p, 0);
      EXPECT_LT(p, c.pairs);
      used.insert(p);
      bool pair0 = p == 0;
      // Pair 0 is fixed in curses, so it is used only when there is no pair to spare, and then for
      // white on black. With depth 8, 64 pairs force this and 256 do not; with depth 16, 129 pairs
      // are just enough to avoid it.
      EXPECT_EQ(pair0, c.pairs <= pair_count(c.depth) && s.fg == kWhite && s.bg == kBlack)
          << "depth " << c.depth << " pairs " << c.pairs << " attr " << a;
    }
    EXPECT_EQ(static_cast<int>(used.size()), pair_count(c.depth)) << c.depth << "/" << c.pairs;
  }
}
