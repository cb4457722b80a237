/*
 * Checks the decoder that turns keyboard input into BIOS-style words, scan code in the high byte
 * and character in the low byte, and then into the codes the station uses. Curses results go
 * through key_word, Alt with a character through alt_key_word, and the bytes after an Esc through
 * escape_word. key_code folds such words to a character, an 0xFFxx function or cursor key, or 0
 * for no key. The tests are tables of inputs and expected values and share no changing state.
 */
#include "platform/key_decoder.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace vantiro::platform;

namespace {

struct Case {
  const char* what;
  // Tells a curses key code from a typed character, since the numbers overlap: 258 is KEY_DOWN as
  // a code but U+0102 as a character.
  bool is_code;
  unsigned value;
  // Enter is 0x1C0D, scan code 0x1C with character 0x0D. Plain typed characters carry no scan
  // code, so 'a' is just 0x61. Keys without a BIOS code give 0, while resize and mouse events give
  // kNotAKey.
  int word;
};

const Case kCases[] = {
    {"F1", true, KEY_F(1), 0x3B00},
    {"F10", true, KEY_F(10), 0x4400},
    {"F11 is no key of the station", true, KEY_F(11), 0x8500},
    {"F12", true, KEY_F(12), 0x8600},
    {"Shift+F1", true, KEY_F(13), 0x5400},
    {"Ctrl+F10", true, KEY_F(34), 0x6700},
    {"Ctrl+Shift+F1 has no BIOS code", true, KEY_F(37), 0x0000},
    {"Alt+F1", true, KEY_F(49), 0x6800},
    {"Home", true, KEY_HOME, 0x4700},
    {"Up", true, KEY_UP, 0x4800},
    {"PgUp", true, KEY_PPAGE, 0x4900},
    {"Left", true, KEY_LEFT, 0x4B00},
    {"Right", true, KEY_RIGHT, 0x4D00},
    {"End", true, KEY_END, 0x4F00},
    {"Down", true, KEY_DOWN, 0x5000},
    {"PgDn", true, KEY_NPAGE, 0x5100},
    {"Ins", true, KEY_IC, 0x5200},
    {"Del", true, KEY_DC, 0x5300},
    {"VT220 Find is Home", true, KEY_FIND, 0x4700},
    {"VT220 Select is End", true, KEY_SELECT, 0x4F00},
    {"keypad corner A1 is Home", true, KEY_A1, 0x4700},
    {"Shift+Left", true, KEY_SLEFT, 0x0000},
    {"Shift+Up (scroll reverse)", true, KEY_SR, 0x0000},
    {"Shift+Home", true, KEY_SHOME, 0x0000},
    {"Shift+Del", true, KEY_SDC, 0x0000},
    {"Shift+Tab", true, KEY_BTAB, 0x0F00},
    {"a key curses made up for a terminfo extension", true, KEY_MAX + 7, 0x0000},
    {"KEY_BACKSPACE", true, KEY_BACKSPACE, 0x0E08},
    {"^H", false, 8, 0x0E08},
    {"DEL", false, 127, 0x0E08},
    {"keypad Enter", true, KEY_ENTER, 0x1C0D},
    {"CR", false, '\r', 0x1C0D},
    {"LF is Ctrl+J, not Enter", false, '\n', 0x000A},
    {"Tab", false, '\t', 0x0F09},
    {"Esc", false, 27, 0x011B},
    {"Ctrl+C reaches the station as a character", false, 3, 3},
    {"Ctrl+@", false, 0, 0x0300},
    {"space", false, ' ', ' '},
    {"a", false, 'a', 'a'},
    {"tilde", false, '~', '~'},
    {"e acute is CP437 0x82", false, 0xE9, 0x82},
    {"no-break space is CP437 0xFF", false, 0xA0, 0xFF},
    {"box corner typed is CP437 0xC9", false, 0x2554, 0xC9},
    {"a smiley is no key: its code is a control code", false, 0x263A, 0x0000},
    {"a character CP437 lacks", false, 0x20AC, 0x0000},
    {"resize", true, KEY_RESIZE, kNotAKey},
    {"mouse", true, KEY_MOUSE, kNotAKey},
};

}  // namespace

TEST(KeyDecoder, CursesResultsBecomeBiosWords) {
  for (const Case& c : kCases) EXPECT_EQ(key_word(c.is_code, c.value), c.word) << c.what;
}

TEST(KeyDecoder, ModifiedKeysReachTheStationAsNoKey) {
  // These fold to 0 in two ways: Shift+Left already has the word 0, while F11 (0x8500) and
  // Shift+Tab (0x0F00) have scan codes outside 0x3B to 0x53.
  const unsigned modified[] = {KEY_F(11), KEY_F(12), KEY_F(13), KEY_F(24), KEY_F(25), KEY_F(49), KEY_F(60),
                               KEY_SLEFT, KEY_SRIGHT, KEY_SR, KEY_SF, KEY_SHOME, KEY_SEND, KEY_SNEXT,
                               KEY_SPREVIOUS, KEY_SIC, KEY_SDC, KEY_BTAB};
  for (unsigned k : modified) EXPECT_EQ(key_code(key_word(true, k)), 0) << k;
  // The unmodified keys must survive the same path: F1 is 0x3B00 and folds to 0xFF3B, F10 is
  // 0x4400 and folds to 0xFF44.
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(key_code(key_word(true, KEY_F(n))), 0xFF3A + n);
}

TEST(KeyDecoder, AltWithACharacterHasNoCharacter) {
  const struct {
    unsigned ch;
    // The scan code names the physical key, so 'a' and 'A' share 0x1E00. The low byte stays 0,
    // which is why key_code finds no character.
    int word;
  } cases[] = {{'q', 0x1000}, {'a', 0x1E00}, {'A', 0x1E00}, {'m', 0x3200}, {'1', 0x7800}, {'0', 0x8100},
               {'=', 0x8300}, {'.', 0x0000}};
  for (auto& c : cases) {
    EXPECT_EQ(alt_key_word(c.ch), c.word) << static_cast<char>(c.ch);
    EXPECT_EQ(key_code(alt_key_word(c.ch)), 0);
  }
}

TEST(KeyDecoder, SequencesTerminfoDoesNotKnow) {
  const struct {
    // The bytes after the Esc, which is itself left out, so an empty string means Esc pressed
    // alone.
    const char* seq;
    int word;
  } cases[] = {
      {"", 0x011B},         // a lone Esc
      {"x", 0x2D00},        // Alt+x
      {"[A", 0x4800},       {"[B", 0x5000},      {"[C", 0x4D00},    {"[D", 0x4B00},
      {"[H", 0x4700},       {"[F", 0x4F00},      {"[1;1A", 0x4800},
      {"OA", 0x4800},       {"OH", 0x4700},      {"OP", 0x3B00},    {"OS", 0x3E00},
      {"OM", 0x1C0D},       {"Op", '0'},         {"Oy", '9'},
      {"[1~", 0x4700},      {"[2~", 0x5200},     {"[3~", 0x5300},   {"[4~", 0x4F00},
      {"[5~", 0x4900},      {"[6~", 0x5100},     {"[7~", 0x4700},   {"[8~", 0x4F00},
      {"[11~", 0x3B00},     {"[15~", 0x3F00},    {"[17~", 0x4000},  {"[21~", 0x4400},
      {"[23~", 0x8500},     {"[24~", 0x8600},    {"[[A", 0x3B00},   {"[[E", 0x3F00},
      // Shift, Alt and Ctrl ride in a second parameter: no key of the station.
      {"[1;2A", 0x0000},    {"[1;5D", 0x0000},   {"[5;3~", 0x0000}, {"[15;2~", 0x0000},
      {"[2A", 0x0000},      {"[1;2P", 0x0000},
      // Not keys at all.
      {"[200~", 0x0000},    {"[?1;2c", 0x0000},  {"[", 0x0000},     {"[Z", 0x0000},
      {"[9999999999A", 0x0000},
  };
  // A modifier parameter of 1 means none, so "[1;1A" is still Up, while "[1;2A" gives 0. The
  // ten-digit parameter exceeds a 32-bit int and must also end as no key.
  for (auto& c : cases)
    EXPECT_EQ(escape_word(c.seq, static_cast<int>(std::strlen(c.seq))), c.word) << "ESC " << c.seq;
}

TEST(KeyDecoder, KeyCodesFoldTheWordsTheStationHasNoUseFor) {
  const struct {
    // A nonzero low byte is returned as it is, whatever the scan code. Otherwise F1 to Del become
    // 0xFF00 plus the scan code, and the rows at 0x3A and 0x54 pin both edges of that range.
    int word;
    int code;
  } cases[] = {
      {0x1E61, 'a'},      // a character wins over its scan code
      {0x0300, 0},        // Ctrl+@: no character, no station key
      {0x3A00, 0},        // just below F1
      {0x3B00, 0xFF3B},   // F1
      {0x5300, 0xFF53},   // Del
      {0x5400, 0},        // Shift+F1, just past Del
      {0x0E08, 8},        // Backspace
      {0x00FF, 0xFF},     // CP437 0xFF is a character, not a scan code
  };
  for (auto& c : cases) EXPECT_EQ(key_code(c.word), c.code) << std::hex << c.word;
}
