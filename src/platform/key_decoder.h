// key_decoder.h: terminal input as BIOS keystroke words (scan code << 8 | character code).
//
//   key_word       one result of get_wch (is_code: it returned KEY_CODE_YES) as a word, or kNotAKey
//   escape_word    what followed a lone Esc at once: a key sequence curses did not know, Alt+key, or nothing
//   alt_key_word   Alt with a typed character
//   key_code       a word as the station's key code: the character 1..255, 0xFF00 + scan
//                  for F1..F10 and the cursor keys (scan 0x3B..0x53), 0 for any other key
//
// Function and cursor keys come out with character 0 and their BIOS scan code
// (F1..F10 0x3B..0x44, Home 0x47 .. Del 0x53). Keys without a meaning to the
// station (F11, F12, shifted, Ctrl and Alt keys) come out with character 0 and
// a scan code outside 0x3B..0x53, so the key reader turns them into 0.
#pragma once

namespace vantiro::platform {

constexpr int kNotAKey = -1;     // a resize, a mouse report: nothing the operator typed
constexpr int kWordEsc = 0x011B;
constexpr int kWordEnter = 0x1C0D;
constexpr int kWordBackspace = 0x0E08;
constexpr int kWordTab = 0x0F09;
constexpr int kWordNone = 0x0000;  // a key the BIOS would not report either

int key_word(bool is_code, unsigned value);
int escape_word(const char* seq, int n);   // seq: the bytes after Esc; n = 0 means a lone Esc
int alt_key_word(unsigned ch);
int key_code(int word);

}  // namespace vantiro::platform
