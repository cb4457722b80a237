// boxes.cpp: the screen frame, and double-line boxes over saved screen regions.
//
// A box saves one column more than it covers on the right; the region saved
// and the region restored are always the same, so closing a box puts back
// exactly what lay under it, whatever was drawn inside meanwhile.
#include "ui/boxes.h"

#include <cstdint>
#include <cstring>

#include "platform/colours.h"
#include "platform/screen.h"

namespace vantiro::ui {

namespace p = platform;

namespace {

constexpr uint8_t kFrameAttr = platform::attr(platform::Colour::text);
constexpr uint8_t kTitleAttr = platform::attr(platform::Colour::title);
constexpr const char* kTitle = "         Vantiro ";
constexpr int kTitleWidth = 78;  // columns 2..79

// Code page 437 line characters: the single-line screen frame and the double-line boxes.
constexpr uint8_t kFrameTopLeft = 0xDA, kFrameHoriz = 0xC4, kFrameTopRight = 0xBF;
constexpr uint8_t kFrameVert = 0xB3, kFrameBottomLeft = 0xC0, kFrameBottomRight = 0xD9;
constexpr uint8_t kBoxTopLeft = 0xC9, kBoxHoriz = 0xCD, kBoxTopRight = 0xBB;
constexpr uint8_t kBoxVert = 0xBA, kBoxBottomLeft = 0xC8, kBoxBottomRight = 0xBC;

void repeat(uint8_t c, int n) {
  for (int i = 0; i < n; ++i) p::put_char(c);
}

void rule_row(int x, int y, uint8_t left, uint8_t mid, int n, uint8_t right) {
  p::gotoxy(x, y);
  p::put_char(left);
  repeat(mid, n);
  p::put_char(right);
}

// A region holds a whole screen at most; a size beyond that would write past its cells.
bool fits(const SavedRegion& r) {
  const int w = r.right - r.left + 1;
  const int h = r.bottom - r.top + 1;
  return w > 0 && h > 0 && 2 * w * h <= static_cast<int>(sizeof r.cells);
}

}  // namespace

void title_box() {
  p::set_attr(kFrameAttr);
  rule_row(1, 3, kFrameTopLeft, kFrameHoriz, 78, kFrameTopRight);
  for (int y = 4; y <= 23; ++y) {
    p::gotoxy(1, y);
    p::put_char(kFrameVert);
    p::gotoxy(80, y);
    p::put_char(kFrameVert);
  }
  rule_row(1, 24, kFrameBottomLeft, kFrameHoriz, 78, kFrameBottomRight);
}

void title_row(const char* text) {
  char row[kTitleWidth + 1];
  std::memset(row, ' ', kTitleWidth);
  row[kTitleWidth] = 0;
  const int tl = static_cast<int>(std::strlen(kTitle));
  std::memcpy(row, kTitle, tl);
  const int ml = text ? static_cast<int>(std::strlen(text)) : 0;
  if (ml > 0) std::memcpy(row + tl, text, ml < kTitleWidth - tl ? ml : kTitleWidth - tl);
  p::set_attr(kTitleAttr);
  p::gotoxy(2, 1);
  p::put_bytes(row, kTitleWidth);
}

SavedRegion box_make(int box_x, int box_y, int x_size, int y_size, int clr, const char* msg) {
  SavedRegion under;
  under.left = box_x;
  under.top = box_y;
  under.right = box_x + x_size + 2;
  under.bottom = box_y + y_size + 1;
  if (!fits(under)) return under;
  p::save_rect(under.left, under.top, under.right, under.bottom, under.cells);
  under.held = true;
  p::set_attr(kFrameAttr);
  rule_row(box_x, box_y, kBoxTopLeft, kBoxHoriz, x_size, kBoxTopRight);
  for (int row = 1; row <= y_size; ++row) {
    p::gotoxy(box_x, box_y + row);
    p::put_char(kBoxVert);
    if (clr == 1) repeat(' ', x_size);
    p::gotoxy(box_x + x_size + 1, box_y + row);
    p::put_char(kBoxVert);
  }
  rule_row(box_x, box_y + y_size + 1, kBoxBottomLeft, kBoxHoriz, x_size, kBoxBottomRight);
  // Integer division toward zero, as every box's title has always been placed.
  const int len = msg ? static_cast<int>(std::strlen(msg)) : 0;
  p::gotoxy(box_x + (x_size - len) / 2 + 1, box_y);
  if (msg) p::put_text(msg);
  return under;
}

void box_recv(const SavedRegion& under) {
  if (under.held) p::restore_rect(under.left, under.top, under.right, under.bottom, under.cells);
}

}  // namespace vantiro::ui
