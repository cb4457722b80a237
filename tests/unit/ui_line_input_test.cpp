// Key codes and the line editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "shell_fixture.h"
#include "ui/line_input.h"

namespace p = vantiro::platform;
namespace ui = vantiro::ui;
using vantiro::testing::SnapshotKeyboard;

namespace {

struct KeyCase {
  const char* what;
  int word;  // scan << 8 | character, as the keyboard reports it
  int code;
};

// In these rows a keystroke with a character gives that character, whatever its scan code. With
// character 0, scan codes from 0x3B to 0x53 become 0xFF00 plus the scan code; the neighbours 0x3A
// and 0x54 mark the limits and give 0.
const KeyCase kKeys[] = {
    {"F1", 0x3B00, 0xFF3B},        {"F10", 0x4400, 0xFF44},     {"Home", 0x4700, 0xFF47},
    {"Del", 0x5300, 0xFF53},       {"End", 0x4F00, 0xFF4F},     {"scan below F1", 0x3A00, 0},
    {"Shift+F1", 0x5400, 0},       {"F11", 0x8500, 0},          {"F12", 0x8600, 0},
    {"Alt+A", 0x1E00, 0},          {"a", 0x1E61, 97},           {"Enter", 0x1C0D, 13},
    {"Esc", 0x011B, 27},           {"Backspace", 0x0E08, 8},    {"Ctrl+H", 0x2308, 8},
    {"Alt+keypad 233", 0x00E9, 0xE9}, {"none", 0x0000, 0},
};

TEST(KeyInput, MapsKeystrokesToKeyCodes) {
  p::Doubles& d = p::install_doubles();
  // Queued in one go and read back in the same order: a lookup that skipped an unmapped key
  // instead of returning 0 would shift the results of later rows.
  for (const KeyCase& k : kKeys) d.keyboard.keys.push_back({0, k.word});
  for (const KeyCase& k : kKeys) EXPECT_EQ(ui::key_input(), k.code) << k.what;
  EXPECT_EQ(static_cast<short>(ui::kF1), -197);  // the 16-bit value the key tables compare against
}

struct EditCase {
  const char* name;
  int length;
  int past;
  int first;              // the key the caller already read
  std::vector<int> keys;  // read by the editor
  int result;
  std::string text;       // buff before the fill
};

constexpr int kEnter = ui::kEnter, kEsc = ui::kEsc, kBs = ui::kBackspace;

// In backspace_then_new_digit the 4 is dropped because the field of 3 is full, so the backspace
// removes the 3 and the 9 takes its place. After Esc the result is 0, but the text typed so far
// stays in buff.
const EditCase kEdits[] = {
    {"enter_first_is_empty_text", 5, ' ', kEnter, {}, 1, ""},
    {"esc_first_returns_at_once", 5, ' ', kEsc, {}, 0, ""},
    {"cursor_key_first_is_ignored", 5, 0, ui::kUp, {'5', kEnter}, 1, "5"},
    {"full_field_ignores_more", 3, 0, '1', {'2', '3', '4', kEnter}, 1, "123"},
    {"backspace_then_new_digit", 3, 0, '1', {'2', '3', '4', kBs, '9', kEnter}, 1, "129"},
    {"backspace_on_empty_field", 4, ' ', kBs, {kBs, 'a', kEnter}, 1, "a"},
    {"nul_fill", 5, 0, '1', {'2', kEnter}, 1, "12"},
    {"blank_fill", 5, ' ', '1', {'2', kEnter}, 1, "12"},
    {"fill_uses_low_byte", 5, 0x120, 'x', {kEnter}, 1, "x"},
    {"chars_above_126_ignored", 5, 0, 127, {0xE9, 0xFF, 'x', kEnter}, 1, "x"},
    {"controls_and_function_keys_ignored", 5, 0, ui::kTab, {1, ui::kF1, 0, ui::kDel, 'q', kEnter}, 1, "q"},
    {"blank_and_tilde_accepted", 5, 0, ' ', {'~', kEnter}, 1, " ~"},
    {"esc_after_typing", 5, 0, '1', {'2', kEsc}, 0, "12"},
};

// Makes GoogleTest print the case name instead of the raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* o) { *o << c.name; }

class CharInput : public ::testing::TestWithParam<EditCase> {};

TEST_P(CharInput, EditsAtTheEnd) {
  p::Doubles& d = p::install_doubles();
  const EditCase& c = GetParam();
  for (int k : c.keys) d.keyboard.press(k);
  ui::LineBuffer buff;
  buff.fill('Z');
  EXPECT_EQ(ui::char_input(10, 5, c.length, c.first, c.past, buff), c.result);
  EXPECT_TRUE(d.keyboard.keys.empty()) << "keys left unread";
  std::string want = c.text + std::string(255 - c.text.size(), static_cast<char>(c.past & 0xFF));
  EXPECT_EQ(std::string(buff.data(), 255), want);
  EXPECT_EQ(buff[255], 0);
}

// The case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CharInput, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CharInput, EchoesTheFieldBeforeEachKey) {
  p::install_doubles();
  SnapshotKeyboard keys;
  p::install(nullptr, &keys, nullptr, nullptr, nullptr);
  p::gotoxy(1, 5);
  p::set_attr(0x1E);
  p::put_text("ABCDEFGHIJKLMNOP");
  keys.press('8');
  keys.press(kEnter);
  ui::LineBuffer buff{};
  ASSERT_EQ(ui::char_input(3, 5, 4, '7', 0, buff), 1);
  ASSERT_EQ(keys.shots.size(), 2u);
  // The first key shows at the echo after it; the field is NUL-filled, each NUL a cell of its own.
  using vantiro::testing::at;
  using vantiro::testing::text_of;
  EXPECT_EQ(text_of(keys.shots[0], 2, 5, 6), std::string("B7\0\0\0G", 6));
  EXPECT_EQ(text_of(keys.shots[1], 2, 5, 6), std::string("B78\0\0G", 6));
  for (int x = 3; x <= 6; ++x) EXPECT_EQ(at(keys.shots[0], x, 5).attr, 0x0F) << x;
  EXPECT_EQ(at(keys.shots[0], 7, 5).attr, 0x1E);
  EXPECT_EQ(p::text_attr(), 0x0F);  // left as the editor set it
}

TEST(CharInput, FieldShowsTheFillAtOnce) {
  p::install_doubles();
  p::gotoxy(1, 5);
  p::put_text("ABCDEF");
  ui::LineBuffer buff{};
  ASSERT_EQ(ui::char_input(2, 5, 3, kEnter, ' ', buff), 1);
  EXPECT_EQ(p::screen_text(5, 1, 6), "A   EF");
}

}  // namespace
