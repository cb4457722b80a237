/*
 * Holds the text screen in memory as a grid of cells, together with one output position, one
 * current attribute and a cursor shape, shared by the whole process without locking. Text output
 * ends in put_char, which stores a cell and advances the position, while clearing and rectangle
 * copies write cells directly. Positions are 1-based for callers and lose 1 only when they index
 * the grid.
 */
#include "platform/screen.h"

#include <cstdarg>
#include <cstdio>

namespace vantiro::platform {

Cell cells[kRows][kCols];

namespace {
int cur_x = 1;
int cur_y = 1;
uint8_t cur_attr = 0x07;
uint8_t start_attribute = 0x07;
CursorShape shape = CursorShape::hidden;

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

void gotoxy(int x, int y) {
  cur_x = clamp(x, 1, kCols);
  cur_y = clamp(y, 1, kRows);
}
int wherex() { return cur_x; }
int wherey() { return cur_y; }
void set_attr(uint8_t a) { cur_attr = a; }
uint8_t text_attr() { return cur_attr; }
// The mask drops the old blink bit too: 0x9F with colour 0x0C becomes 0x1C.
void set_fg(int colour) { cur_attr = static_cast<uint8_t>((cur_attr & 0x70) | (colour & 0x8F)); }

void put_char(uint8_t c) {
  cells[cur_y - 1][cur_x - 1] = Cell{c, cur_attr};
  // The screen never scrolls: no caller writes the last cell, and past it we stay put.
  if (++cur_x > kCols) {
    if (cur_y < kRows) {
      cur_x = 1;
      ++cur_y;
    } else {
      cur_x = kCols;
    }
  }
}

void put_bytes(const char* s, int n) {
  for (int i = 0; i < n; ++i) put_char(static_cast<uint8_t>(s[i]));
}

void put_text(const char* s) {
  while (*s) put_char(static_cast<uint8_t>(*s++));
}

void cprintf(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text needed, so longer output is cut to the 511
  // characters stored.
  if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
  put_bytes(buf, n);
}

void clreol() {
  for (int x = cur_x; x <= kCols; ++x) cells[cur_y - 1][x - 1] = Cell{' ', cur_attr};
}

void clrscr() {
  for (auto& row : cells)
    for (auto& c : row) c = Cell{' ', cur_attr};
  cur_x = cur_y = 1;
}

void save_rect(int left, int top, int right, int bottom, uint8_t* buf) {
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      // Off-screen positions read the nearest edge cell, so buf always receives two bytes per
      // requested cell.
      const Cell& c = cells[clamp(y, 1, kRows) - 1][clamp(x, 1, kCols) - 1];
      *buf++ = c.ch;
      *buf++ = c.attr;
    }
}

void restore_rect(int left, int top, int right, int bottom, const uint8_t* buf) {
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      uint8_t ch = *buf++;
      uint8_t at = *buf++;
      // buf has already advanced, so skipping an off-screen cell keeps the rest aligned with
      // save_rect's layout.
      if (y >= 1 && y <= kRows && x >= 1 && x <= kCols) cells[y - 1][x - 1] = Cell{ch, at};
    }
}

void set_cursor(CursorShape s) { shape = s; }
CursorShape cursor_shape() { return shape; }
void set_start_attr(uint8_t a) { start_attribute = static_cast<uint8_t>(a & 0x7F); }
uint8_t start_attr() { return start_attribute; }
void restore_start_attr() { cur_attr = start_attribute; }

void reset_screen() {
  cur_attr = 0x07;
  start_attribute = 0x07;
  clrscr();
  shape = CursorShape::hidden;
}

}  // namespace vantiro::platform
