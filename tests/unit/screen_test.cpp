/*
 * Writes to the emulated text screen and checks cells, attributes and cursor afterwards. Each test
 * calls install_doubles first; gotoxy and the screen helpers count from 1, the cells array from 0.
 */
#include <gtest/gtest.h>

#include "platform/screen.h"
#include "platform/test_doubles.h"

using namespace vantiro::platform;

TEST(Screen, FormattedOutputWrapsAndKeepsNulAsACell) {
  install_doubles();
  gotoxy(79, 1);
  set_attr(0x1F);
  cprintf("%c%cX", 0, 'A');
  EXPECT_EQ(cells[0][78].ch, 0);
  EXPECT_EQ(cells[0][79].ch, 'A');
  EXPECT_EQ(cells[1][0].ch, 'X');
  EXPECT_EQ(cells[1][0].attr, 0x1F);
  EXPECT_EQ(wherex(), 2);
  EXPECT_EQ(wherey(), 2);
}

TEST(Screen, SetForegroundKeepsBackground) {
  install_doubles();
  set_attr(0x34);
  // The low nibble and the blink bit 0x80 come from the new value, background 3 stays: 0x80 + 0x30
  // + 0x0B = 0xBB.
  set_fg(0x8B);
  EXPECT_EQ(text_attr(), 0xBB);
}

TEST(Screen, ClearToEndOfRowKeepsPosition) {
  install_doubles();
  gotoxy(1, 25);
  cprintf("hello");
  set_attr(0x0F);
  gotoxy(3, 25);
  clreol();
  EXPECT_EQ(screen_text(25, 1, 5), std::string("he   "));
  EXPECT_EQ(screen_attr(80, 25), 0x0F);
  EXPECT_EQ(wherex(), 3);
}

TEST(Screen, SaveAndRestoreRectangleRoundTrips) {
  install_doubles();
  gotoxy(10, 5);
  set_attr(0x3F);
  cprintf("abc");
  // Character and attribute for each of 3 columns and 2 rows.
  uint8_t buf[2 * 3 * 2];
  save_rect(10, 5, 12, 6, buf);
  gotoxy(10, 5);
  set_attr(0x07);
  cprintf("xyz");
  restore_rect(10, 5, 12, 6, buf);
  EXPECT_EQ(screen_text(5, 10, 3), "abc");
  EXPECT_EQ(screen_attr(11, 5), 0x3F);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 0x3F);
}
