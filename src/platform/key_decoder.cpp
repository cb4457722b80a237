#include "platform/key_decoder.h"

#include <curses.h>

#include "platform/cp437.h"

namespace vantiro::platform {

namespace {

constexpr int scan(int s) { return s << 8; }

constexpr int kF1 = 0x3B, kF11 = 0x85, kF12 = 0x86;
constexpr int kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kCentre = 0x4C, kRight = 0x4D;
constexpr int kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;

struct KeyMap {
  int code;  // curses key code
  int word;
};

// curses numbers the modified function keys on after F12: 13..24 shifted,
// 25..36 with Ctrl, 37..48 with Ctrl+Shift, 49..60 with Alt. The BIOS has
// codes of its own for most of them; all lie outside the accepted scan range.
constexpr KeyMap kCursesKeys[] = {
    {KEY_F(1), scan(kF1 + 0)},  {KEY_F(2), scan(kF1 + 1)},  {KEY_F(3), scan(kF1 + 2)},
    {KEY_F(4), scan(kF1 + 3)},  {KEY_F(5), scan(kF1 + 4)},  {KEY_F(6), scan(kF1 + 5)},
    {KEY_F(7), scan(kF1 + 6)},  {KEY_F(8), scan(kF1 + 7)},  {KEY_F(9), scan(kF1 + 8)},
    {KEY_F(10), scan(kF1 + 9)}, {KEY_F(11), scan(kF11)},     {KEY_F(12), scan(kF12)},
    {KEY_F(13), scan(0x54)},    {KEY_F(14), scan(0x55)},     {KEY_F(15), scan(0x56)},
    {KEY_F(16), scan(0x57)},    {KEY_F(17), scan(0x58)},     {KEY_F(18), scan(0x59)},
    {KEY_F(19), scan(0x5A)},    {KEY_F(20), scan(0x5B)},     {KEY_F(21), scan(0x5C)},
    {KEY_F(22), scan(0x5D)},    {KEY_F(23), scan(0x87)},     {KEY_F(24), scan(0x88)},
    {KEY_F(25), scan(0x5E)},    {KEY_F(26), scan(0x5F)},     {KEY_F(27), scan(0x60)},
    {KEY_F(28), scan(0x61)},    {KEY_F(29), scan(0x62)},     {KEY_F(30), scan(0x63)},
    {KEY_F(31), scan(0x64)},    {KEY_F(32), scan(0x65)},     {KEY_F(33), scan(0x66)},
    {KEY_F(34), scan(0x67)},    {KEY_F(35), scan(0x89)},     {KEY_F(36), scan(0x8A)},
    {KEY_F(49), scan(0x68)},    {KEY_F(50), scan(0x69)},     {KEY_F(51), scan(0x6A)},
    {KEY_F(52), scan(0x6B)},    {KEY_F(53), scan(0x6C)},     {KEY_F(54), scan(0x6D)},
    {KEY_F(55), scan(0x6E)},    {KEY_F(56), scan(0x6F)},     {KEY_F(57), scan(0x70)},
    {KEY_F(58), scan(0x71)},    {KEY_F(59), scan(0x8B)},     {KEY_F(60), scan(0x8C)},
    {KEY_HOME, scan(kHome)},    {KEY_UP, scan(kUp)},         {KEY_PPAGE, scan(kPgUp)},
    {KEY_LEFT, scan(kLeft)},    {KEY_B2, scan(kCentre)},     {KEY_RIGHT, scan(kRight)},
    {KEY_END, scan(kEnd)},      {KEY_DOWN, scan(kDown)},     {KEY_NPAGE, scan(kPgDn)},
    {KEY_IC, scan(kIns)},       {KEY_DC, scan(kDel)},
    // The keypad corners, and the Find/Select pair of VT220-style Home and End keys.
    {KEY_A1, scan(kHome)},      {KEY_A3, scan(kPgUp)},       {KEY_C1, scan(kEnd)},
    {KEY_C3, scan(kPgDn)},      {KEY_FIND, scan(kHome)},     {KEY_SELECT, scan(kEnd)},
    {KEY_BACKSPACE, kWordBackspace}, {KEY_ENTER, kWordEnter}, {KEY_BTAB, scan(0x0F)},
    {KEY_RESIZE, kNotAKey},     {KEY_MOUSE, kNotAKey},
};

constexpr int lookup(int code) {
  for (const KeyMap& k : kCursesKeys)
    if (k.code == code) return k.word;
  return kWordNone;  // shifted cursor keys and the like: nothing the station reads
}

static_assert(lookup(KEY_F(1)) == 0x3B00 && lookup(KEY_F(10)) == 0x4400);
static_assert(lookup(KEY_DC) == 0x5300 && lookup(KEY_SLEFT) == kWordNone);

// Row by row as on the keyboard, so Alt+letter carries the letter key's scan code.
constexpr const char* kAltRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr int kAltRowScan[] = {0x10, 0x1E, 0x2C};

// "~"-terminated sequences by their number: VT220 editing keys and F1..F12.
constexpr int tilde_scan(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return kF1 + n - 11;
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + n - 17;
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

constexpr int cursor_scan(char f) {
  switch (f) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    default: return 0;
  }
}

}  // namespace

int key_word(bool is_code, unsigned value) {
  if (is_code) return lookup(static_cast<int>(value));
  switch (value) {
    case 0: return scan(0x03);  // Ctrl+@: the BIOS reports it without a character
    case 8: case 127: return kWordBackspace;
    case '\r': return kWordEnter;  // raw mode without nl: Enter sends CR; Ctrl+J stays code 10, never a yes
    case '\t': return kWordTab;
    case 27: return kWordEsc;
    default: break;
  }
  if (value < 128) return static_cast<int>(value);
  int c = cp437_from_unicode(static_cast<char32_t>(value));
  return c < 0 ? kWordNone : c;
}

int alt_key_word(unsigned ch) {
  if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
  for (int r = 0; r < 3; ++r)
    for (int i = 0; kAltRows[r][i]; ++i)
      if (static_cast<unsigned char>(kAltRows[r][i]) == ch) return scan(kAltRowScan[r] + i);
  if (ch >= '1' && ch <= '9') return scan(0x78 + static_cast<int>(ch - '1'));
  if (ch == '0') return scan(0x81);
  if (ch == '-') return scan(0x82);
  if (ch == '=') return scan(0x83);
  return kWordNone;
}

int escape_word(const char* seq, int n) {
  if (n <= 0) return kWordEsc;
  if (n == 1) return alt_key_word(static_cast<unsigned char>(seq[0]));
  if (seq[0] == 'O' && n == 2) {
    char f = seq[1];
    if (f == 'M') return kWordEnter;
    if (f >= 'p' && f <= 'y') return '0' + (f - 'p');  // the keypad's digits in application mode
    if (f >= 'P' && f <= 'S') return scan(kF1 + (f - 'P'));
    int s = cursor_scan(f);
    return s ? scan(s) : kWordNone;
  }
  if (seq[0] != '[') return kWordNone;
  // CSI: "[" parameters (digits and ';') and one final byte. A second parameter
  // above 1 is a modifier (Shift, Alt, Ctrl): such keys mean nothing here.
  if (seq[1] == '[') {  // the Linux console's F1..F5
    if (n == 3 && seq[2] >= 'A' && seq[2] <= 'E') return scan(kF1 + (seq[2] - 'A'));
    return kWordNone;
  }
  int params[2] = {0, 0};
  int count = 0;
  bool digits = false;
  int i = 1;
  for (; i < n - 1; ++i) {
    char c = seq[i];
    if (c >= '0' && c <= '9') {
      if (count < 2) params[count] = params[count] * 10 + (c - '0');
      if (params[0] > 999 || params[1] > 999) return kWordNone;
      digits = true;
    } else if (c == ';') {
      ++count;
      digits = false;
    } else {
      return kWordNone;
    }
  }
  if (digits || count > 0) ++count;
  char f = seq[n - 1];
  if (count >= 2 && params[1] > 1) return kWordNone;
  if (count > 2) return kWordNone;
  if (f == '~') {
    int s = tilde_scan(params[0]);
    return s ? scan(s) : kWordNone;
  }
  // "[1;1A" and "[A" alike; a lone number before a letter is a modifier too (old xterm).
  if (count == 1 && params[0] > 1) return kWordNone;
  int s = cursor_scan(f);
  return s ? scan(s) : kWordNone;
}

int key_code(int word) {
  constexpr int kFirstScan = 0x3B;  // F1
  constexpr int kLastScan = 0x53;   // Del
  const int ch = word & 0xFF;
  const int sc = (word >> 8) & 0xFF;
  if (ch != 0) return ch;
  return sc >= kFirstScan && sc <= kLastScan ? 0xFF00 + sc : 0;
}

}  // namespace vantiro::platform
