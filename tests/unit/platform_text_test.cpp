#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

#include "image/pager_image.h"

using namespace vantiro;

TEST(Printable, NoControlReachesATerminal) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"a\x1b[2Jb", "a?[2Jb"},                        // an escape sequence loses its ESC
      {"line\r\nnext\t\x7f", "line??next??"},
      {std::string("nul\0x", 5), "nul?x"},
      {"caf\xc3\xa9 \xe2\x95\x94", "caf\xc3\xa9 \xe2\x95\x94"},  // UTF-8 text kept
      {"\xc2\x9b" "2J", "?2J"},                       // CSI as a UTF-8 C1 control
      {"\xc2\xa0", "\xc2\xa0"},                       // U+00A0 is no control
      {"cut\xc2", "cut\xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::printable(c.in), c.out) << c.in;
}

TEST(HexText, OneCaseAndBothCasesRead) {
  const uint8_t bytes[] = {0x00, 0x0A, 0xBC, 0xFF};
  EXPECT_EQ(platform::hex_text(bytes, 4), "000ABCFF");
  const int ints[] = {0x1AB, -1, 0x5F};  // only the low 8 bits count
  EXPECT_EQ(platform::hex_text(ints, 3), "ABFF5F");
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(platform::hex_value("0123456789ABCDEF"[v]), v);
    EXPECT_EQ(platform::hex_value("0123456789abcdef"[v]), v);
  }
  for (char c : {'g', 'G', ' ', '\0', 'x', '/', ':'}) EXPECT_EQ(platform::hex_value(c), -1) << c;
}

TEST(DigitsText, MostSignificantFirstAndStrayNibblesShown) {
  int img[image::kImageBytes] = {};
  img[103] = 0x45;  // digits 5 and 4
  img[104] = 0x23;  // 3 and 2
  img[102] = 0x19;  // serial 1 above, security 9 below
  img[100] = 0xB0;  // security: a stray B
  EXPECT_EQ(image::digits_text(image::kSerialDigits, img), "54321");
  EXPECT_EQ(image::digits_text(image::kSecurityDigits, img), "0B009");
}

TEST(IsUtf8, WellFormedOnly) {
  const struct {
    std::string s;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain ascii {}", true},
      {"caf\xc3\xa9 \xe2\x95\x94 \xf0\x9f\x93\x9f", true},  // 2, 3 and 4 bytes
      {"\xf4\x8f\xbf\xbf", true},                            // U+10FFFF
      {"\xc3", false},                                       // cut short
      {"\xe2\x95", false},
      {"\x80", false},                                       // a lone continuation
      {"\xc0\xaf", false},                                   // overlong '/'
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},                               // a surrogate
      {"\xf4\x90\x80\x80", false},                           // past U+10FFFF
      {"\xff", false},
      {std::string("nul\0ok", 6), true},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_utf8(c.s), c.ok) << platform::printable(c.s);
}

TEST(Printable, AMarkOfNothingDropsTheControls) {
  EXPECT_EQ(platform::printable("Ann\x1b[31m\xc2\x9b" "e\x7f", ""), "Ann[31me");
  EXPECT_EQ(platform::printable("a\tb", " "), "a b");
}

TEST(Utf8Length, EachSequenceAndEachBrokenStart) {
  const struct {
    std::string s;
    size_t at, n;
  } cases[] = {
      {"a", 0, 1},
      {"\xc3\xa9", 0, 2},
      {"x\xe2\x95\x94", 1, 3},
      {"\xf0\x9f\x93\x9f", 0, 4},
      {"\xc3", 0, 0},              // cut at the end of the text
      {"\xe2\x95", 0, 0},
      {"\xe2\x95x", 0, 0},         // an ASCII byte where a continuation belongs
      {"\x80", 0, 0},
      {"\xc1\xbf", 0, 0},          // overlong
      {"\xe0\x9f\xbf", 0, 0},
      {"\xed\xa0\x80", 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::utf8_length(c.s, c.at), c.n) << platform::printable(c.s);
}

TEST(FiveDigits, ZerosInFrontAndNothingCut) {
  EXPECT_EQ(platform::five_digits(0), "00000");
  EXPECT_EQ(platform::five_digits(42), "00042");
  EXPECT_EQ(platform::five_digits(99999), "99999");
  EXPECT_EQ(platform::five_digits(123456), "123456");
}

TEST(IsHex, ExactlyNDigitsOfEitherCase) {
  EXPECT_TRUE(platform::is_hex("00aBfF", 6));
  EXPECT_TRUE(platform::is_hex("", 0));
  EXPECT_FALSE(platform::is_hex("00aBf", 6));
  EXPECT_FALSE(platform::is_hex("00aBfF0", 6));
  EXPECT_FALSE(platform::is_hex("00aBgF", 6));
  EXPECT_FALSE(platform::is_hex("0x0000", 6));
}
