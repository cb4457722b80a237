// Boxes over saved screen regions, and the screen frame.
#include <gtest/gtest.h>

#include <string>

#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"
#include "shell_fixture.h"
#include "ui/boxes.h"

namespace p = vantiro::platform;
namespace ui = vantiro::ui;
using vantiro::testing::at;
using vantiro::testing::paint_pattern;
using vantiro::testing::same;
using vantiro::testing::Screen;
using vantiro::testing::snapshot;

namespace {

class Boxes : public ::testing::Test {
 protected:
  void SetUp() override {
    p::install_doubles();
    vantiro::shell::reset_all();
    paint_pattern();
  }
};

TEST_F(Boxes, VersionBoxGeometry) {
  const Screen before = snapshot();
  const ui::SavedRegion under = ui::box_make(25, 9, 29, 6, 1, " Hello ! ");
  const Screen open = snapshot();
  EXPECT_EQ(at(open, 25, 9).ch, 0xC9);
  EXPECT_EQ(at(open, 26, 9).ch, 0xCD);
  EXPECT_EQ(at(open, 55, 9).ch, 0xBB);
  EXPECT_EQ(at(open, 25, 16).ch, 0xC8);
  EXPECT_EQ(at(open, 55, 16).ch, 0xBC);
  for (int y = 10; y <= 15; ++y) {
    EXPECT_EQ(at(open, 25, y).ch, 0xBA);
    EXPECT_EQ(at(open, 55, y).ch, 0xBA);
    for (int x = 26; x <= 54; ++x) ASSERT_EQ(at(open, x, y).ch, ' ');
  }
  for (int x = 25; x <= 55; ++x) EXPECT_EQ(at(open, x, 12).attr, 0x0F);
  EXPECT_EQ(vantiro::testing::text_of(open, 36, 9, 9), " Hello ! ");
  EXPECT_EQ(at(open, 35, 9).ch, 0xCD);
  // Nothing outside columns 25..55 and rows 9..16 is drawn.
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x)
      if (x < 25 || x > 55 || y < 9 || y > 16) {
        ASSERT_EQ(at(open, x, y).ch, at(before, x, y).ch) << x << "," << y;
      }

  // The value holds the region cell by cell, character then attribute, 32 cells a row.
  EXPECT_TRUE(under.held);
  const uint8_t* slot = under.cells;
  EXPECT_EQ(slot[0], at(before, 25, 9).ch);
  EXPECT_EQ(slot[1], at(before, 25, 9).attr);
  EXPECT_EQ(slot[2 * 31], at(before, 56, 9).ch);
  EXPECT_EQ(slot[2 * 32], at(before, 25, 10).ch);
  EXPECT_EQ(slot[2 * (32 * 8 - 1) + 1], at(before, 56, 16).attr);
}

TEST_F(Boxes, CloseRestoresTheSaveRegionExactly) {
  const Screen before = snapshot();
  const ui::SavedRegion under = ui::box_make(25, 9, 29, 6, 1, " Hello ! ");
  // Draw over the whole box, the extra column 56, and just outside the region.
  p::set_attr(0x4E);
  for (int y = 8; y <= 17; ++y) {
    p::gotoxy(24, y);
    for (int x = 24; x <= 57; ++x) p::put_char('#');
  }
  ui::box_recv(under);
  const Screen after = snapshot();
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) {
      const bool in_region = x >= 25 && x <= 56 && y >= 9 && y <= 16;
      const bool drawn = x >= 24 && x <= 57 && y >= 8 && y <= 17;
      if (in_region || !drawn) {
        ASSERT_EQ(at(after, x, y).ch, at(before, x, y).ch) << x << "," << y;
        ASSERT_EQ(at(after, x, y).attr, at(before, x, y).attr) << x << "," << y;
      } else {
        ASSERT_EQ(at(after, x, y).ch, '#') << x << "," << y;  // outside the region: not restored
      }
    }
  // The value is not cleared: a second close puts the same content back.
  p::gotoxy(30, 12);
  p::put_char('*');
  ui::box_recv(under);
  EXPECT_TRUE(same(snapshot(), after));
}

TEST_F(Boxes, NestedBoxesRestoreInTurn) {
  // Three deep, overlapping: each close puts back exactly the screen its box opened on.
  const Screen before = snapshot();
  const ui::SavedRegion menu_under = ui::box_make(60, 4, 15, 6, 1, "Option");
  const Screen menu = snapshot();
  const ui::SavedRegion picker_under = ui::box_make(50, 6, 20, 3, 1, " Port ");
  const Screen picker = snapshot();
  const ui::SavedRegion alert_under = ui::box_make(45, 7, 30, 1, 1, " Error !! ");
  ui::box_recv(alert_under);
  EXPECT_TRUE(same(snapshot(), picker));
  ui::box_recv(picker_under);
  EXPECT_TRUE(same(snapshot(), menu));
  ui::box_recv(menu_under);
  EXPECT_TRUE(same(snapshot(), before));
}

TEST_F(Boxes, BoxLargerThanTheScreenDrawsAndRestoresNothing) {
  const Screen before = snapshot();
  const ui::SavedRegion under = ui::box_make(1, 1, 90, 30, 1, "big");
  EXPECT_FALSE(under.held);
  EXPECT_TRUE(same(snapshot(), before));
  p::gotoxy(5, 5);
  p::put_char('*');
  const Screen drawn = snapshot();
  ui::box_recv(under);
  EXPECT_TRUE(same(snapshot(), drawn));
}

TEST_F(Boxes, InteriorKeptWithoutClear) {
  const Screen before = snapshot();
  EXPECT_TRUE(ui::box_make(10, 5, 8, 3, 0, "").held);
  const Screen open = snapshot();
  for (int y = 6; y <= 8; ++y)
    for (int x = 11; x <= 18; ++x) ASSERT_EQ(at(open, x, y).ch, at(before, x, y).ch);
  EXPECT_EQ(at(open, 10, 6).ch, 0xBA);
  EXPECT_EQ(at(open, 19, 6).ch, 0xBA);
}

struct TitleCase {
  const char* msg;
  int box_x;
  int x_size;
  int column;
};

// The title starts at box_x + 1 + (x_size - length) / 2. For "abc" that is 10 + 1 + 3 / 2 = 12;
// the 8-character title in a box 5 wide gives 10 + 1 - 1 = 10, on top of the corner.
const TitleCase kTitles[] = {
    {" Hello ! ", 25, 29, 36}, {" Error !! ", 10, 30, 21}, {"Option", 60, 15, 65},
    {" Write ", 47, 29, 59},   {"ab", 10, 5, 12},          {"abc", 10, 6, 12},
    {"abcdefgh", 10, 5, 10},   // -3 / 2 rounds toward zero
};

TEST_F(Boxes, TitleStandsByIntegerDivision) {
  for (const TitleCase& t : kTitles) {
    p::install_doubles();
    EXPECT_TRUE(ui::box_make(t.box_x, 3, t.x_size, 2, 1, t.msg).held);
    EXPECT_EQ(p::screen_text(3, t.column, static_cast<int>(strlen(t.msg))), t.msg) << t.msg;
  }
}

TEST_F(Boxes, ScreenFrameSurroundsRowsThreeToTwentyFour) {
  const Screen before = snapshot();
  ui::title_box();
  const Screen after = snapshot();
  EXPECT_EQ(at(after, 1, 3).ch, 0xDA);
  EXPECT_EQ(at(after, 80, 3).ch, 0xBF);
  EXPECT_EQ(at(after, 1, 24).ch, 0xC0);
  EXPECT_EQ(at(after, 80, 24).ch, 0xD9);
  for (int x = 2; x <= 79; ++x) {
    ASSERT_EQ(at(after, x, 3).ch, 0xC4);
    ASSERT_EQ(at(after, x, 24).ch, 0xC4);
  }
  for (int y = 4; y <= 23; ++y) {
    ASSERT_EQ(at(after, 1, y).ch, 0xB3);
    ASSERT_EQ(at(after, 80, y).ch, 0xB3);
    ASSERT_EQ(at(after, 1, y).attr, 0x0F);
  }
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) {
      // The row limits keep columns 1 and 80 above row 3 and in row 25 out of the frame. The
      // inside counts as not frame, so title_box must leave its characters as they were.
      const bool frame = (y == 3 || y == 24 || x == 1 || x == 80) && y >= 3 && y <= 24;
      if (!frame) {
        ASSERT_EQ(at(after, x, y).ch, at(before, x, y).ch) << x << "," << y;
      }
    }
}

}  // namespace
