#include "platform/colours.h"

namespace vantiro::platform {

namespace {
// DOS numbers its colours blue-green-red, ANSI red-green-blue: 1 and 4, 3 and 6 trade places.
constexpr int kDosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kAnsiWhite = 7;
}  // namespace

int colour_depth(int colors, int color_pairs) {
  if (colors >= 16 && color_pairs > pair_count(16)) return 16;
  // Eight colours need all 64 pairs; pair 0 stands in for one of them.
  if (colors >= 8 && color_pairs >= pair_count(8)) return 8;
  return 0;
}

int pair_count(int depth) { return depth == 16 ? 16 * 8 : (depth == 8 ? 8 * 8 : 0); }

TermStyle term_style(uint8_t attr, int depth) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  bool blink = (attr & 0x80) != 0;
  if (depth == 16) return TermStyle{kDosToAnsi[fg & 7] + (fg & 8), kDosToAnsi[bg], false, blink, false};
  if (depth == 8) return TermStyle{kDosToAnsi[fg & 7], kDosToAnsi[bg], (fg & 8) != 0, blink, false};
  return TermStyle{-1, -1, (fg & 8) != 0, blink, bg != 0};
}

int colour_pair(int fg, int bg, int depth, int color_pairs) {
  if (depth == 0) return 0;
  int fgs = depth == 16 ? 16 : 8;
  int combos = pair_count(depth);
  int index = bg * fgs + fg;
  if (color_pairs > combos) return index + 1;
  // No spare pair: white on black, the commonest, takes pair 0 and gives its
  // number to the last combination.
  int white_on_black = 0 * fgs + kAnsiWhite;
  if (index == white_on_black) return 0;
  if (index == combos - 1) return white_on_black + 1;
  return index + 1;
}

}  // namespace vantiro::platform
