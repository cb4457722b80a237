// The option menu and its pickers: geometry, highlight, wrap, what Enter and Esc store.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/command_keys.h"
#include "shell_fixture.h"

using namespace vantiro;
using namespace vantiro::testing;
using platform::screen_attr;
using platform::screen_text;

namespace {

using ui::kDown;
using ui::kEnter;
using ui::kEsc;
using ui::kUp;

// One picker as it should appear on screen. box_x and box_y give the frame's top left corner and
// the sizes count the cells inside it, so the bottom right corner lies at box_x + x_size + 1,
// box_y + y_size + 1. The value behind pref is an index into items.
struct PickerSpec {
  const char* name;
  int entry;
  int* pref;
  int box_x, box_y, x_size, y_size;
  // Items are centred by the title's formula: "OFF" starts at 62 + (7 - 3) / 2 + 1 = 65 in the 7
  // wide box and at 62 + 1 + 1 = 64 in a 6 wide one.
  int item_x;
  const char* title;
  std::vector<const char*> items;
};
// Lets gtest name the picker in a failure message; it must stay in the struct's namespace to be
// found.
void PrintTo(const PickerSpec& p, std::ostream* os) { *os << p.name; }

const PickerSpec kPickers[] = {
    {"rs232c", 0, &settings::current.com_port, 62, 5, 6, 2, 64, "RS232C", {"COM1", "COM2"}},
    {"autosave", 1, &settings::current.auto_save, 62, 6, 6, 2, 64, "Auto", {"OFF", "ON "}},
    {"cap_inc", 2, &settings::current.cap_inc, 62, 7, 7, 2, 65, "CAPCODE", {"OFF", "ON "}},
    {"sn_inc", 3, &settings::current.sn_inc, 62, 8, 6, 2, 64, "SN", {"OFF", "ON "}},
    {"write_mode", 4, &settings::current.wri_mode, 62, 9, 10, 3, 64, "Mode", {"Enginner", "Factory ", "Customer"}},
};

// Padded to 13 columns, so a comparison also catches leftovers to the right of a short name.
const char* const kEntries[5] = {"RS232C       ", "Auto save    ", "CAP increment", "SN increment ", "Write mode   "};

class OptionMenuTest : public StationTest {
 protected:
  // Opens the menu on entry `entry`, then runs the keys given; the caller ends with the menu's Esc.
  void run_menu(int entry, std::initializer_list<int> picker_keys) {
    options::menu.omenu = entry;
    press(kEnter);
    press_all(picker_keys);
    press(kEsc);
    options::option();
  }

  // Returns the index of the highlighted item, or -1 if none is. It looks at the first cell of
  // each item only.
  static int highlighted(const Screen& s, const PickerSpec& p) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(p.items.size()); ++i) {
      const uint8_t a = at(s, p.item_x, p.box_y + 1 + i).attr;
      EXPECT_TRUE(a == 0x3F || a == 0x0F) << a;
      if (a == 0x3F) {
        EXPECT_EQ(found, -1) << "two items highlighted";
        found = i;
      }
    }
    return found;
  }
};

TEST_F(OptionMenuTest, ListShowsTheEntriesInItsBoxAndClosesWithoutTrace) {
  paint_pattern();
  const Screen before = snapshot();
  press(kEsc);
  options::option();
  ASSERT_EQ(keys.shots.size(), 1u);
  const Screen& s = keys.shots[0];
  EXPECT_EQ(at(s, 60, 3).ch, 0xC9);
  EXPECT_EQ(at(s, 76, 12).ch, 0xBC);
  EXPECT_EQ(text_of(s, 65, 3, 6), "Option");
  // The frame has eight rows inside, 4 to 11; the three below the last entry must be blank and
  // unlit.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(text_of(s, 62, 4 + i, 13), i < 5 ? kEntries[i] : "             ") << i;
    EXPECT_EQ(at(s, 62, 4 + i).attr, i == 0 ? 0x3F : 0x0F) << i;
  }
  EXPECT_TRUE(same(snapshot(), before));
}

TEST_F(OptionMenuTest, CustomerListOffersThreeEntriesAndWrapsWithinThem) {
  options::menu.opt_menu = 3;
  press(kUp);
  press(kEsc);
  options::option();
  EXPECT_EQ(options::menu.omenu, 2);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(text_of(keys.shots[1], 62, 4 + i, 13), "             ") << i;
  EXPECT_EQ(at(keys.shots[1], 62, 6).attr, 0x3F);

  press(kDown);
  press(kEsc);
  options::option();
  EXPECT_EQ(options::menu.omenu, 0) << "kept between openings, then wrapped";
}

TEST_F(OptionMenuTest, UpAndDownWrapOverTheFiveEntries) {
  press_all({kUp, kEsc});
  options::option();
  EXPECT_EQ(options::menu.omenu, 4);
  press_all({kDown, kEsc});
  options::option();
  EXPECT_EQ(options::menu.omenu, 0);
  press_all({kDown, kDown, kDown, kEsc});
  options::option();
  EXPECT_EQ(options::menu.omenu, 3);
}

class PickerTest : public OptionMenuTest, public ::testing::WithParamInterface<PickerSpec> {};

TEST_P(PickerTest, BoxSitsBelowItsEntryAndHighlightsTheCurrentValue) {
  const PickerSpec& p = GetParam();
  *p.pref = 1;
  run_menu(p.entry, {kEsc});
  // One shot for each key read: the list at Enter, the picker at its Esc, and the list again at
  // the final Esc.
  ASSERT_EQ(keys.shots.size(), 3u);
  const Screen& s = keys.shots[1];
  EXPECT_EQ(at(s, p.box_x, p.box_y).ch, 0xC9);
  EXPECT_EQ(at(s, p.box_x + p.x_size + 1, p.box_y + p.y_size + 1).ch, 0xBC);
  const int len = static_cast<int>(std::strlen(p.title));
  EXPECT_EQ(text_of(s, p.box_x + (p.x_size - len) / 2 + 1, p.box_y, len), p.title);
  for (size_t i = 0; i < p.items.size(); ++i)
    EXPECT_EQ(text_of(s, p.item_x, p.box_y + 1 + static_cast<int>(i), static_cast<int>(std::strlen(p.items[i]))),
              p.items[i]);
  EXPECT_EQ(highlighted(s, p), 1);
  // Closing the picker shows the list again.
  EXPECT_EQ(text_of(keys.shots[2], 62, 4 + p.entry, 13), kEntries[p.entry]);
  EXPECT_EQ(at(keys.shots[2], 62, 4 + p.entry).attr, 0x3F);
}

TEST_P(PickerTest, EscLeavesThePreferenceAndTheFileAlone) {
  const PickerSpec& p = GetParam();
  *p.pref = 0;
  // Down moves the highlight first, so this shows that moving alone stores nothing.
  run_menu(p.entry, {kDown, kEsc});
  EXPECT_EQ(*p.pref, 0);
  EXPECT_FALSE(dir.exists(ini_name().c_str()));
}

TEST_P(PickerTest, UpAndDownWrapOverTheItems) {
  const PickerSpec& p = GetParam();
  const int n = static_cast<int>(p.items.size());
  *p.pref = 0;
  run_menu(p.entry, {kUp, kEnter});
  EXPECT_EQ(*p.pref, n - 1);
  run_menu(p.entry, {kDown, kEnter});
  EXPECT_EQ(*p.pref, 0);
  // The file's letters are C, A, I, S for entries 0 to 3. Entry 4 needs its own case, as index 4
  // of "CAIS" is the terminating null.
  EXPECT_NE(ini().find(std::string("$") + (p.entry == 4 ? 'W' : "CAIS"[p.entry]) + ":0\n"), std::string::npos)
      << ini();
}

INSTANTIATE_TEST_SUITE_P(All, PickerTest, ::testing::ValuesIn(kPickers),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaves out the write mode, where Enter on the unchanged value saves only while mode_override is
// set.
class PlainPickerTest : public OptionMenuTest, public ::testing::WithParamInterface<PickerSpec> {};

TEST_P(PlainPickerTest, EnterOnTheSameValueSavesAgain) {
  const PickerSpec& p = GetParam();
  *p.pref = 1;
  run_menu(p.entry, {kEnter});
  EXPECT_EQ(*p.pref, 1);
  const std::string text = ini();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << text;
}

INSTANTIATE_TEST_SUITE_P(FirstFour, PlainPickerTest, ::testing::ValuesIn(kPickers, kPickers + 4),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptionMenuTest, PortOutsideTheListHighlightsNothingAndWalksBack) {
  const PickerSpec& p = kPickers[0];
  settings::current.com_port = 3;
  run_menu(0, {kUp, kUp, kEnter});
  ASSERT_EQ(keys.shots.size(), 5u);
  EXPECT_EQ(highlighted(keys.shots[1], p), -1) << "3";
  EXPECT_EQ(highlighted(keys.shots[2], p), -1) << "2";
  EXPECT_EQ(highlighted(keys.shots[3], p), 1) << "1 = COM2";
  EXPECT_EQ(settings::current.com_port, 1);

  settings::current.com_port = 3;
  keys.shots.clear();
  run_menu(0, {kDown, kEnter});
  EXPECT_EQ(highlighted(keys.shots[2], p), 0);
  EXPECT_EQ(settings::current.com_port, 0);

  settings::current.com_port = 3;
  run_menu(0, {kEnter});
  EXPECT_EQ(settings::current.com_port, 3) << "Enter stores the selection as it stands";
}

TEST_F(OptionMenuTest, WriteModeSameValueSavesOnlyAfterTheEngineerSwitch) {
  settings::current.wri_mode = 0;
  editor::cursor.menu = 9;
  run_menu(4, {kEnter});
  EXPECT_FALSE(dir.exists(ini_name().c_str()));
  EXPECT_EQ(editor::cursor.menu, 9) << "nothing stored, cursor stays";

  settings::current.mode_override = 1;
  run_menu(4, {kEnter});
  EXPECT_NE(ini().find("$W:0\n"), std::string::npos);
  EXPECT_EQ(settings::current.mode_override, 0);
  EXPECT_EQ(editor::cursor.menu, 3);
}

TEST_F(OptionMenuTest, WriteModeChangeRedrawsTheBarAtOnceWithTheMenuStillOpen) {
  ui::func_display();
  editor::cursor.menu = 7;
  editor::cursor.smenu = 2;
  platform::set_attr(0x0B);
  platform::gotoxy(50, 22);
  platform::put_text("Push [SPACE] to write Pager");
  run_menu(4, {kDown, kEnter});

  EXPECT_EQ(settings::current.wri_mode, 1);
  EXPECT_NE(ini().find("$W:1\n"), std::string::npos);
  EXPECT_EQ(editor::cursor.menu, 3);
  EXPECT_EQ(editor::cursor.smenu, 0);
  ASSERT_EQ(keys.shots.size(), 4u);
  const Screen& open = keys.shots[3];  // the menu's Esc: list still up, bar already changed
  EXPECT_EQ(text_of(open, 2, 2, 8), "1       ");
  EXPECT_EQ(text_of(open, 12, 2, 8), "2       ");
  EXPECT_EQ(text_of(open, 64, 2, 6), "Option");
  EXPECT_EQ(at(open, 64, 2).attr, 0x9F);
  EXPECT_EQ(at(open, 60, 3).ch, 0xC9);
  EXPECT_EQ(text_of(open, 50, 22, 27), std::string(27, ' '));
  EXPECT_EQ(at(open, 50, 22).attr, 0x0B);
}

TEST_F(OptionMenuTest, F7HighlightsOptionWhileOpenAndTheModeTakesEffectOnTheNextPass) {
  ui::func_display();
  press(ui::kF7);
  options::menu.omenu = 4;
  press_all({kEnter, kDown, kEnter, kEsc});
  shell::main_pass();
  EXPECT_EQ(screen_attr(64, 2), 0x1F);
  EXPECT_EQ(settings::current.wri_mode, 1);

  press(ui::kF2);  // factory mode ignores it
  shell::main_pass();
  EXPECT_EQ(screen_text(22, 50, 27), "Push [SPACE] to write Pager");
  EXPECT_TRUE(d->serial.sent.empty());
}

}  // namespace
