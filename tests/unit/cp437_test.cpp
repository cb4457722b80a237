/*
 * Checks the mapping between code page 437 bytes and Unicode in both directions. cp437_glyph()
 * serves output and must give each byte a printable glyph one column wide; cp437_from_unicode()
 * serves typed characters and answers with bytes from 0x80 up, or -1.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>

using namespace vantiro::platform;

TEST(Cp437, GlyphsOfTheCodesTheScreenUses) {
  const struct {
    uint8_t code;
    char32_t glyph;
  } cases[] = {
      {0x00, U' '},  {0x01, U'☺'}, {0x02, U'☻'}, {0x03, U'♥'}, {0x04, U'♦'}, {0x05, U'♣'}, {0x06, U'♠'},
      {0x07, U'•'},  {0x0A, U'◙'}, {0x0D, U'♪'}, {0x10, U'►'}, {0x1B, U'←'}, {0x1F, U'▼'}, {0x20, U' '},
      {'A', U'A'},   {'~', U'~'},  {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9B, U'¢'}, {0xB0, U'░'}, {0xB3, U'│'},
      {0xBA, U'║'},  {0xBB, U'╗'}, {0xBC, U'╝'}, {0xC4, U'─'}, {0xC8, U'╚'}, {0xC9, U'╔'}, {0xCD, U'═'},
      {0xDA, U'┌'},  {0xDB, U'█'}, {0xDF, U'▀'}, {0xE1, U'ß'}, {0xE6, U'µ'}, {0xFA, U'·'}, {0xFE, U'■'},
      {0xFF, U'\u00A0'},
  };
  for (auto& c : cases) EXPECT_EQ(cp437_glyph(c.code), c.glyph) << std::hex << int(c.code);
}

TEST(Cp437, NoCodeReachesTheTerminalAsAControl) {
  std::set<char32_t> seen;
  for (int c = 0; c < 256; ++c) {
    char32_t g = cp437_glyph(static_cast<uint8_t>(c));
    EXPECT_GE(g, U' ') << c;
    EXPECT_FALSE(g >= 0x7F && g < 0xA0) << c;  // C1 controls and DEL
    // Code 0 is left out because it shares the space with 0x20.
    if (c > 0) {
      EXPECT_TRUE(seen.insert(g).second) << "glyph of " << c << " used twice";
    }
  }
  for (int c = 0x20; c < 0x7F; ++c) EXPECT_EQ(cp437_glyph(static_cast<uint8_t>(c)), static_cast<char32_t>(c));
}

TEST(Cp437, EveryGlyphTakesOneColumn) {
  // wcwidth() depends on the LC_CTYPE locale and would reject most of these glyphs in the plain C
  // locale, which is put back at the end for the tests that follow.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp437_glyph(static_cast<uint8_t>(c)))), 1) << c;
  std::setlocale(LC_CTYPE, "C");
}

// The lower half is refused even where a glyph exists there: the heart is code 3, the same byte as
// Ctrl+C, and the house is 0x7F, the byte of DEL.
TEST(Cp437, TypedGlyphsMapBackOnlyInTheUpperHalf) {
  for (int c = 0x80; c < 256; ++c) EXPECT_EQ(cp437_from_unicode(cp437_glyph(static_cast<uint8_t>(c))), c);
  EXPECT_EQ(cp437_from_unicode(U'♥'), -1);  // would pass for Ctrl+C
  EXPECT_EQ(cp437_from_unicode(U'⌂'), -1);
  EXPECT_EQ(cp437_from_unicode(U'A'), -1);
  EXPECT_EQ(cp437_from_unicode(U'€'), -1);
}
