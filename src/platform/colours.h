// colours.h: DOS text attributes as terminal colours.
//
//   colour_depth  how many colours the terminal can show the attributes in: 16, 8 or 0 (monochrome)
//   term_style    the curses colours and flags of one attribute byte at that depth
//   colour_pair   the colour pair number of a (foreground, background) at that depth
//   pair_count    how many combinations colour_pair numbers at that depth
#pragma once
#include <cstdint>

namespace vantiro::platform {

struct TermStyle {
  int fg;        // curses colour number (ANSI order); -1 in monochrome
  int bg;
  bool bold;     // the bright foreground where the terminal has only 8 colours
  bool blink;
  bool reverse;  // monochrome: text on a coloured background
};

int colour_depth(int colors, int color_pairs);    // from COLORS and COLOR_PAIRS
TermStyle term_style(uint8_t attr, int depth);
int pair_count(int depth);
// Pair 0 is the terminal's own default pair; it is used only when the terminal
// has no spare pair, and then it must be set to white on black (assume_default_colors).
int colour_pair(int fg, int bg, int depth, int color_pairs);

}  // namespace vantiro::platform
