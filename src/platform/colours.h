// colours.h: DOS text attributes as terminal colours.
//
//   colour_depth  how many colours the terminal can show the attributes in: 16, 8 or 0 (monochrome)
//   term_style    the curses colours and flags of one attribute byte at that depth
//   colour_pair   the colour pair number of a (foreground, background) at that depth
//   pair_count    how many combinations colour_pair numbers at that depth
//   attr          the attribute byte of a colour role; colour_text names its colours
#pragma once
#include <cstdint>

namespace vantiro::platform {

// What each colour on the screens means. A screen names the role, never the
// byte, so one meaning has one colour everywhere it is drawn.
enum class Colour : uint8_t {
  plain,        // 0x07: an idle line of the gang
  text,         // 0x0F: frames, fields, values, a cleared status
  warning,      // 0x0C: alerts, the fault line, a transfer's result and mark, FAIL, notices
  busy,         // 0x8C: the phase of a transfer under way
  prompt,       // 0x0B: prompts and headings
  highlight,    // 0x0E: key names and a port at work
  pass,         // 0x0A: PASS
  selected,     // 0x3F: the chosen line of a menu
  title,        // 0x34: a box's title
  bar_key,      // 0x1C: a function key's number on the bottom bar
  bar_caption,  // 0x1F: its caption
  bar_blink,    // 0x9F: a caption that asks for attention
  count
};
inline constexpr uint8_t colour_attr[] = {0x07, 0x0F, 0x0C, 0x8C, 0x0B, 0x0E, 0x0A, 0x3F, 0x34, 0x1C, 0x1F, 0x9F};
inline constexpr const char* colour_text[] = {
    "light grey on black", "white on black", "light red on black", "blinking light red on black",
    "light cyan on black", "yellow on black", "light green on black", "white on cyan", "red on cyan",
    "light red on blue", "white on blue", "blinking white on blue"};
static_assert(sizeof colour_attr == static_cast<int>(Colour::count));
static_assert(sizeof colour_text / sizeof *colour_text == static_cast<int>(Colour::count));
constexpr uint8_t attr(Colour c) { return colour_attr[static_cast<int>(c)]; }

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
