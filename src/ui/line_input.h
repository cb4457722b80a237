// line_input.h: key codes and the line editor.
//
// A key code is the character code 1..255, 0xFF00 + scan code for the
// function and cursor keys (scan 0x3B..0x53), or 0 for any other key.
#pragma once

#include <array>

namespace vantiro::ui {

constexpr int kF1 = 0xFF3B, kF2 = 0xFF3C, kF3 = 0xFF3D, kF4 = 0xFF3E, kF5 = 0xFF3F;
constexpr int kF6 = 0xFF40, kF7 = 0xFF41, kF8 = 0xFF42, kF9 = 0xFF43, kF10 = 0xFF44;
constexpr int kHome = 0xFF47, kUp = 0xFF48, kPgUp = 0xFF49, kLeft = 0xFF4B, kRight = 0xFF4D;
constexpr int kEnd = 0xFF4F, kDown = 0xFF50, kPgDn = 0xFF51, kIns = 0xFF52, kDel = 0xFF53;
constexpr int kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27, kSpace = 32;

// The line buffer a caller holds for one input: buff[255] is always 0.
using LineBuffer = std::array<char, 256>;

int key_input();                         // waits for a keystroke, returns its key code
// 1 = Enter, 0 = Esc; the text in buff, its first 255 places filled with past before the first key
int char_input(int win_x, int win_y, int length, int c, int past, LineBuffer& buff);

}  // namespace vantiro::ui
