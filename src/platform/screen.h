// screen.h: the 80x25 text screen as the rest of the station sees it.
//
// The screen is a buffer of (CP437 character, attribute) cells laid out like
// VGA text memory. Everything above the platform layer draws into it with
// these procedures; only the console backend ever turns cells into terminal
// output, and it sends only the cells that changed.
//
//   gotoxy / wherex / wherey   output position, 1-based (column, row)
//   set_attr / text_attr       current attribute (16 x background + foreground, 0x80 blink)
//   set_fg                     replace foreground and blink, keep background
//   put_char / put_text / cprintf   cell-by-cell output with wrap
//   clreol / clrscr            clear with the current attribute
//   save_rect / restore_rect   copy cells out and back, 2 bytes per cell
//   set_cursor / cursor_shape  hidden or full block
//   restore_start_attr         back to the attribute found at start-up
#pragma once
#include <cstdint>

namespace vantiro::platform {

constexpr int kCols = 80;
constexpr int kRows = 25;

struct Cell {
  uint8_t ch;
  uint8_t attr;
};

enum class CursorShape : uint8_t { hidden, block };

// The text memory. Row 0 is screen row 1. Read freely; write only through the procedures below.
extern Cell cells[kRows][kCols];

void gotoxy(int x, int y);              // next output goes to (x, y); out-of-screen values are clamped
int wherex();                           // current column, 1..80
int wherey();                           // current row, 1..25
void set_attr(uint8_t a);               // all later output and clearing use a
uint8_t text_attr();                    // the current attribute
void set_fg(int colour);                // bits 0-3 and 7 from colour, background bits 4-6 kept
void put_char(uint8_t c);               // one cell at the position; moves right, past column 80 to the next row
void put_bytes(const char* s, int n);   // n cells from s, NUL included (drawn as its glyph)
void put_text(const char* s);           // cells up to the terminating NUL
void cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));  // formatted put_bytes; a %c of 0 is a cell too
void clreol();                          // blanks from the position to column 80 in the current attribute; position kept
void clrscr();                          // every cell blank in the current attribute; position (1, 1)
void save_rect(int left, int top, int right, int bottom, uint8_t* buf);     // inclusive, row by row: char, attr
void restore_rect(int left, int top, int right, int bottom, const uint8_t* buf);
void set_cursor(CursorShape shape);     // what the console shows for the text cursor
CursorShape cursor_shape();
void set_start_attr(uint8_t a);         // remembered by start-up (blink bit removed)
uint8_t start_attr();
void restore_start_attr();              // current attribute := start-up attribute
void reset_screen();                    // tests: blank screen in 0x07, position (1, 1), cursor hidden

}  // namespace vantiro::platform
