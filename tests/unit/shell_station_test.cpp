// Start-up, the main loop's status line, the version box, quitting and Wait_timer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "shell/command_keys.h"
#include "shell/form_state.h"
#include "shell_fixture.h"

using namespace vantiro;
using namespace vantiro::testing;
using platform::cells;
using platform::screen_attr;
using platform::screen_text;

namespace {

// Each caption is padded to six characters because expect_bar compares six cells, so the blanks
// after a short word are checked as well.
constexpr const char* kEngineerBar[8] = {"Read  ", "Write ", "Load  ", "Save  ", "      ", "      ", "Option", "Quit  "};
constexpr const char* kFactoryBar[8] = {"      ", "      ", "Load  ", "Save  ", "      ", "      ", "Option", "Quit  "};

// Checks row 2, one ten-column position at a time. Position i starts at column 10 * i + 2 with the
// digit and a blank in 0x1C, followed by six caption cells in 0x1F. For i = 7 the digit is at 72
// and the caption fills 74 to 79. The two columns left over in each position are not looked at
// here.
void expect_bar(const char* const (&captions)[8]) {
  for (int i = 0; i < 8; ++i) {
    const int x = 10 * i + 2;
    SCOPED_TRACE(i);
    EXPECT_EQ(screen_text(2, x, 2), std::to_string(i + 1) + " ");
    EXPECT_EQ(screen_attr(x, 2), 0x1C);
    EXPECT_EQ(screen_attr(x + 1, 2), 0x1C);
    EXPECT_EQ(screen_text(2, x + 2, 6), captions[i]);
    for (int c = x + 2; c < x + 8; ++c) EXPECT_EQ(screen_attr(c, 2), 0x1F);
  }
}

class StartupTest : public StationTest {};

TEST_F(StartupTest, DrawsTitleRowBarFrameAndVersionBoxThenRestoresUnderIt) {
  d->console.initial = 0x87;  // blink bit must not survive into the start attribute
  press('x');
  start();

  EXPECT_EQ(platform::start_attr(), 0x07);
  EXPECT_EQ(platform::cursor_shape(), platform::CursorShape::hidden);

  // Title row: columns 2..79 in 0x34, the ends as cleared.
  std::string title = "         Vantiro Programming Station";
  // Padding to 78 characters covers columns 2 to 79, so anything left behind after the title words
  // fails the comparison.
  title.resize(78, ' ');
  EXPECT_EQ(screen_text(1, 2, 78), title);
  for (int x = 2; x <= 79; ++x) EXPECT_EQ(screen_attr(x, 1), 0x34) << x;
  // cells is indexed [row][column] from 0, while screen_text takes the row first and screen_attr
  // the column first, both from 1. cells[0][0] and screen_attr(1, 1) are therefore the same cell.
  EXPECT_EQ(cells[0][0].ch, ' ');
  EXPECT_EQ(screen_attr(1, 1), 0x07);
  EXPECT_EQ(screen_attr(80, 1), 0x07);

  expect_bar(kEngineerBar);
  EXPECT_EQ(screen_text(2, 10, 2), "  ");  // the two columns between positions are not written
  EXPECT_EQ(screen_attr(10, 2), 0x07);

  // Screen frame.
  EXPECT_EQ(cells[2][0].ch, 0xDA);
  EXPECT_EQ(cells[2][79].ch, 0xBF);
  EXPECT_EQ(cells[23][0].ch, 0xC0);
  EXPECT_EQ(cells[23][79].ch, 0xD9);

  // The version box while it waited for the key.
  ASSERT_EQ(keys.shots.size(), 1u);
  // The keyboard takes a picture of the screen when a key is read. The box is gone by the time
  // start() returns, so this picture is the only place where its contents can be checked.
  const Screen& shown = keys.shots[0];
  EXPECT_EQ(at(shown, 25, 9).ch, 0xC9);
  EXPECT_EQ(at(shown, 55, 16).ch, 0xBC);
  EXPECT_EQ(text_of(shown, 36, 9, 9), " Hello ! ");
  for (int i = 0; i < 4; ++i) {
    // resize would also cut a line longer than 21 characters and hide the overflow here.
    // VersionBoxLinesFitTheBox checks the lengths separately for that reason.
    std::string line = shell::ttl_menu[i];
    line.resize(21, ' ');  // a shorter line leaves the cleared interior after it
    EXPECT_EQ(text_of(shown, 30, 11 + i, 21), line);
    EXPECT_EQ(at(shown, 30, 11 + i).attr, 0x0C);
  }
  EXPECT_EQ(text_of(shown, 30, 25, 20), "Any key to continue.");
  EXPECT_EQ(at(shown, 30, 25).attr, 0x0C);

  // Gone again: inside the frame only cleared cells, row 25 blank.
  for (int y = 9; y <= 16; ++y) EXPECT_EQ(screen_text(y, 25, 32), std::string(32, ' ')) << y;
  EXPECT_EQ(screen_text(25), std::string(80, ' '));
}

TEST_F(StartupTest, VersionBoxLinesFitTheBox) {
  for (const char* line : shell::ttl_menu) EXPECT_LE(std::strlen(line), 21u) << line;
  EXPECT_STREQ(shell::ttl_menu[0], "Vantiro");
  EXPECT_STREQ(shell::ttl_menu[1], "    Version 2.00     ");
}

TEST_F(StartupTest, FactoryModeBarShowsOnlyTheKeysThatAct) {
  // The settings file has to exist before start(), which reads the write mode from it.
  dir.write(ini_name().c_str(), "$W:1\n");
  press('x');
  start();
  EXPECT_EQ(settings::current.wri_mode, 1);
  expect_bar(kFactoryBar);
}

TEST_F(StartupTest, F9VersionBoxRestoresEveryCellAndBlanksRow25) {
  // With a patterned screen, a cell that the box covered and failed to put back differs from its
  // old value. On a blank screen such a cell could pass unnoticed.
  paint_pattern();
  const Screen before = snapshot();
  // edit_menu reads F9 as the command and the version box then reads F1. If the box handed its
  // closing key on, F1 would act as a command and send something on the serial line, which the
  // last check would catch.
  press(ui::kF9);
  press(ui::kF1);  // the key that closes the box, whatever it is
  shell::edit_menu();
  const Screen after = snapshot();
  for (int y = 1; y <= 24; ++y)
    for (int x = 1; x <= 80; ++x) {
      EXPECT_EQ(at(after, x, y).ch, at(before, x, y).ch) << x << "," << y;
      EXPECT_EQ(at(after, x, y).attr, at(before, x, y).attr) << x << "," << y;
    }
  // Row 25 is left out of the comparison above because the box writes its prompt there. It ends up
  // blank in the prompt's colour 0x0C and does not get its old contents back.
  for (int x = 1; x <= 80; ++x) {
    EXPECT_EQ(at(after, x, 25).ch, ' ');
    EXPECT_EQ(at(after, x, 25).attr, 0x0C);
  }
  EXPECT_TRUE(d->serial.sent.empty()) << "the closing F1 must not start a read";
}

// Engineer-key switch over a customer-mode settings file.
struct SwitchCase {
  const char* name;
  const char* env;  // nullptr: unset
  std::vector<const char*> args;
  bool engineer;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class EngineerSwitchTest : public StationTest, public ::testing::WithParamInterface<SwitchCase> {
 protected:
};

TEST_P(EngineerSwitchTest, ForcesEngineerModeOnlyForExactlyOneMatchingArgument) {
  const SwitchCase& c = GetParam();
  // With a null env the context keeps the key it already had. The table shows that a custom key
  // replaces the default one: with "Zeta7" set, "zETA7" matches regardless of case, while "QJ" no
  // longer does.
  if (c.env) context.engineer_key = c.env;
  // Page 2 together with mode 2 tells the two outcomes apart. The engineer word turns mode 2 into
  // 0 and keeps page 2, while a customer start keeps mode 2 and lowers the page to 1.
  dir.write(ini_name().c_str(), "$O:2\n$W:2\n");
  press('x');
  start(c.args);
  if (c.engineer) {
    EXPECT_EQ(settings::current.wri_mode, 0);
    EXPECT_EQ(settings::current.mode_override, 1);
    EXPECT_EQ(options::menu.opt_menu, 5);
    EXPECT_EQ(settings::current.omni_page, 2);
  } else {
    EXPECT_EQ(settings::current.wri_mode, 2);
    EXPECT_EQ(settings::current.mode_override, 0);
    EXPECT_EQ(options::menu.opt_menu, 3);
    EXPECT_EQ(settings::current.omni_page, 1);
  }
  expect_bar(kEngineerBar);  // customer mode shares the engineer captions
  EXPECT_EQ(ini(), "$O:2\n$W:2\n") << "starting writes nothing; the next settings save stores the override";
}

INSTANTIATE_TEST_SUITE_P(
    Args, EngineerSwitchTest,
    ::testing::Values(SwitchCase{"upper", nullptr, {"QJ"}, true}, SwitchCase{"lower", nullptr, {"qj"}, true},
                      SwitchCase{"mixed", nullptr, {"qJ"}, true}, SwitchCase{"none", nullptr, {}, false},
                      SwitchCase{"two_args", nullptr, {"QJ", "x"}, false},
                      SwitchCase{"second_of_two", nullptr, {"x", "QJ"}, false},
                      SwitchCase{"longer", nullptr, {"QJX"}, false},
                      SwitchCase{"custom_key", "Zeta7", {"zETA7"}, true},
                      SwitchCase{"custom_key_old_word", "Zeta7", {"QJ"}, false},
                      SwitchCase{"empty_env_is_default", "", {"qj"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// What start-up overrides is the setting from then on: the next save of any setting stores it.
struct OverrideCase {
  const char* name;
  std::vector<const char*> args;
  // The expected lines carry a newline on both sides so that only a whole line matches: "\n$O:2\n"
  // is not found in "$O:20". It also means that the setting cannot be the very first line of the
  // saved file.
  const char* page_line;
  const char* mode_line;
};
void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }

class StartupOverrideTest : public StationTest, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(StartupOverrideTest, TheNextSettingsSaveStoresIt) {
  const OverrideCase& c = GetParam();
  // Each case changes one of these two values and keeps the other, so the save must store the
  // override without disturbing its neighbour.
  dir.write(ini_name().c_str(), "$O:2\n$W:2\n");
  press('x');
  start(c.args);
  EXPECT_EQ(ini(), "$O:2\n$W:2\n") << "starting writes nothing";
  ASSERT_EQ(image::fileini_save(), 0);
  const std::string saved = ini();
  EXPECT_NE(saved.find(c.page_line), std::string::npos) << saved;
  EXPECT_NE(saved.find(c.mode_line), std::string::npos) << saved;
}

INSTANTIATE_TEST_SUITE_P(Overrides, StartupOverrideTest,
                         ::testing::Values(OverrideCase{"engineer_word", {"QJ"}, "\n$O:2\n", "\n$W:0\n"},
                                           OverrideCase{"customer_mode", {}, "\n$O:1\n", "\n$W:2\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, CustomerModeKeepsThreeOptionsAndOneOmnibusPage) {
  // Page count 3 is more than customer mode allows, so start() has to bring it down to 1.
  dir.write(ini_name().c_str(), "$W:2\n$O:3\n");
  press('x');
  start();
  EXPECT_EQ(options::menu.opt_menu, 3);
  EXPECT_EQ(settings::current.omni_page, 1);
  // With a single omnibus page, Home has no other page to go to and pg must stay 0.
  press(ui::kHome);
  shell::edit_menu();
  EXPECT_EQ(editor::cursor.pg, 0);
}

// Quitting: only the process's last look can be checked, so the console reports it on shutdown.
class ReportingConsole : public platform::MemoryConsole {
 public:
  // Runs in the child process that EXPECT_EXIT starts. The report goes to stderr because that is
  // the stream the death test matches its pattern against.
  void shutdown() override {
    // A single cell with another character or an attribute other than 0x07 turns the flag to 0, so
    // blank=1 vouches for the whole screen.
    bool blank = true;
    for (auto& row : cells)
      for (auto& c : row) blank = blank && c.ch == ' ' && c.attr == 0x07;
    std::fprintf(stderr, "[attr=%02X blank=%d block=%d]", platform::text_attr(), blank ? 1 : 0,
                 platform::cursor_shape() == platform::CursorShape::block ? 1 : 0);
  }
};

class QuitTest : public StationTest {
 protected:
  ReportingConsole console;
  // The base SetUp has to come first, since the reporting console then replaces the one it
  // installed. The current attribute 0x1F differs from the start attribute 0x07 and the screen is
  // patterned, so the report reads attr=07 blank=1 only if quitting really resets both.
  void SetUp() override {
    StationTest::SetUp();
    platform::install(&console, nullptr, nullptr, nullptr, nullptr);
    platform::set_start_attr(0x07);
    platform::set_attr(0x1F);
    paint_pattern();
  }
};

TEST_F(QuitTest, YesLeavesAClearedScreenInStartColoursWithBlockCursorAndExits1) {
  settings::current.auto_save = 0;
  press('y');
  // The statement runs in a child process. Files it writes stay on disk for the parent to see, but
  // its changes to memory are lost, which is why the parent's key queue is still full afterwards.
  EXPECT_EXIT(shell::return_dos(), ::testing::ExitedWithCode(1), "\\[attr=07 blank=1 block=1\\]");
  EXPECT_FALSE(dir.exists(wri_name().c_str()));
  keys.keys.clear();  // the key was used up in the child
}

struct AutoSaveCase {
  int auto_save;
  bool writes;
};
void PrintTo(const AutoSaveCase& c, std::ostream* os) { *os << "auto_save=" << c.auto_save; }
class QuitAutoSaveTest : public QuitTest, public ::testing::WithParamInterface<AutoSaveCase> {};

TEST_P(QuitAutoSaveTest, SavesTheImageOnlyWhenAutoSaveIsOne) {
  settings::current.auto_save = GetParam().auto_save;
  // A marker in the first image byte. It must come back as the first value after the ":00 " that
  // opens the saved file, which shows that the current image was written.
  image::data_wri[0] = 0xAB;
  press('Y');
  EXPECT_EXIT(shell::return_dos(), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(dir.exists(wri_name().c_str()), GetParam().writes);
  if (GetParam().writes) {
    EXPECT_EQ(dir.read(wri_name().c_str()).substr(0, 6), ":00 AB");
  }
  keys.keys.clear();
}

// The values 2 and -1 make sure that auto-save is compared with 1 and not merely tested for being
// nonzero.
INSTANTIATE_TEST_SUITE_P(Values, QuitAutoSaveTest,
                         ::testing::Values(AutoSaveCase{1, true}, AutoSaveCase{0, false}, AutoSaveCase{2, false},
                                           AutoSaveCase{-1, false}));

TEST_F(QuitTest, DeclinedQuitChangesNothing) {
  // Auto-save is on so that a declined quit that still saved would leave a file behind. return_dos
  // comes back to its caller here, so no child process is needed.
  settings::current.auto_save = 1;
  press('n');
  ui::func_redsp(7, 1);
  shell::return_dos();
  EXPECT_FALSE(dir.exists(wri_name().c_str()));
  EXPECT_EQ(platform::cursor_shape(), platform::CursorShape::hidden);
}

TEST_F(QuitTest, F8RestoresTheCaptionWhenDeclined) {
  // F8 is the command and Esc declines the question. The first picture is taken at the read of F8
  // and the second while the question waits, hence shots[1] below.
  press(ui::kF8);
  press(ui::kEsc);
  shell::edit_menu();
  EXPECT_EQ(screen_text(2, 74, 6), "Quit  ");
  // 0x1F is the normal caption attribute; the highlighted 0x9F is the same value with bit 7 set.
  EXPECT_EQ(screen_attr(74, 2), 0x1F);
  ASSERT_EQ(keys.shots.size(), 2u);
  EXPECT_EQ(at(keys.shots[1], 74, 2).attr, 0x9F) << "highlighted while the question waits";
}

// Wait_timer on the virtual clock.
struct WaitCase {
  // One step lasts 10 ms, so 150 steps give an elapsed time of 1500. The result is 1 when the wait
  // ran its full length and 0 when a key ended it.
  const char* name;
  int on_off;
  int steps;
  long long key_at;  // -1: no key
  int result;
  long long elapsed;
  bool key_consumed;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitTimerTest : public StationTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTimerTest, WaitsWholeStepsAndStopsOnlyForAllowedKeys) {
  const WaitCase& c = GetParam();
  if (c.key_at >= 0) press('k', c.key_at);
  const long long t0 = d->clock.now;
  EXPECT_EQ(ui::Wait_timer(c.on_off, c.steps), c.result);
  EXPECT_EQ(d->clock.now - t0, c.elapsed);
  if (c.key_at >= 0) {
    // A key that did not end the wait must still be in the queue for the next reader. It is
    // removed by hand afterwards.
    EXPECT_EQ(keys.keys.empty(), c.key_consumed);
    keys.keys.clear();
  }
}

// The key is looked at after each step: one waiting from the start still costs 10 ms, and one
// arriving at 505 is noticed at 510. With no steps there is no look at all, so the key stays and
// the result is 1. Only flag 1 lets keys through; 0 and 2 both ignore them.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitTimerTest,
    ::testing::Values(WaitCase{"full_time", 1, 150, -1, 1, 1500, false},
                      WaitCase{"key_waiting_ends_after_first_step", 1, 150, 0, 0, 10, true},
                      WaitCase{"key_mid_wait", 1, 150, 505, 0, 510, true},
                      WaitCase{"key_after_the_end", 1, 150, 1501, 1, 1500, false},
                      WaitCase{"keys_ignored", 0, 150, 0, 1, 1500, false},
                      WaitCase{"other_flag_ignores_keys", 2, 3, 0, 1, 30, false},
                      WaitCase{"zero_steps", 1, 0, 0, 1, 0, false},
                      WaitCase{"negative_steps", 1, -5, -1, 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Main loop status line.
class MainPassTest : public StationTest {};

TEST_F(MainPassTest, ShowsThePortFaultBesideTheNoConnectionText) {
  // A long path gives way from its left, so the reason shows whole.
  d->serial.fault_text = "/home/operator/line-3/links/pager-port: Inappropriate ioctl for device";
  // The fault text may fill columns 1 to 48, column 49 stays blank as a gap and the result text
  // starts at 50. Here "..." plus the last 45 characters of the fault make exactly 48.
  shell::form.result = link::kNoConnection;
  // main_pass reads a key, so each pass in these tests gets one beforehand; Esc is enough.
  press(ui::kEsc);
  shell::main_pass();
  EXPECT_EQ(screen_text(25, 1, 48), "...ks/pager-port: Inappropriate ioctl for device");
  for (int x = 1; x <= 48; ++x) EXPECT_EQ(screen_attr(x, 25), 0x0C) << x;
  EXPECT_EQ(screen_text(25, 49, 1), " ");
  EXPECT_EQ(screen_text(25, 50, 19), "!! No connection !!");
  EXPECT_EQ(screen_attr(50, 25), 0x0C);
  // The pass resets the result once it has been shown, so that the next pass does not report it
  // again.
  EXPECT_EQ(shell::form.result, 0);
}

TEST_F(MainPassTest, NoFaultTextForOtherResultsOrAHealthyPort) {
  // The port has a fault, but the result is a missing acknowledge, so columns 1 to 49 must stay
  // blank. The second half turns this round: no connection, but no fault text to show.
  d->serial.fault_text = "/dev/ttyS0: busy";
  shell::form.result = link::kNoAck;
  press(ui::kEsc);
  shell::main_pass();
  EXPECT_EQ(screen_text(25, 1, 49), std::string(49, ' '));
  EXPECT_EQ(screen_text(25, 50, 25), "!! No acknowledge code !!");

  d->serial.fault_text = nullptr;
  shell::form.result = link::kNoConnection;
  press(ui::kEsc);
  shell::main_pass();
  EXPECT_EQ(screen_text(25, 1, 49), std::string(49, ' '));
  EXPECT_EQ(screen_attr(1, 25), 0x0F);
}

TEST_F(MainPassTest, NothingToReportLeavesRow25Blank) {
  // Painting first means that the blank row must come from main_pass clearing it and not from a
  // screen that was empty anyway.
  paint_pattern();
  press(ui::kEsc);
  shell::main_pass();
  EXPECT_EQ(screen_text(25), std::string(80, ' '));
  for (int x = 1; x <= 80; ++x) EXPECT_EQ(screen_attr(x, 25), 0x0F);
}

TEST_F(MainPassTest, UnknownWriteModeStillReadsAKeyAsEngineerMode) {
  // The other tests here use modes 0, 1 and 2; 7 is none of them. F9 must still open the version
  // box, which the second picture proves, and the factory prompt must not appear.
  settings::current.wri_mode = 7;
  press(ui::kF9);
  press('x');
  shell::main_pass();
  EXPECT_TRUE(keys.keys.empty());
  ASSERT_EQ(keys.shots.size(), 2u);
  EXPECT_EQ(text_of(keys.shots[1], 30, 25, 20), "Any key to continue.");
  EXPECT_NE(screen_text(22, 50, 27), "Push [SPACE] to write Pager");
}

TEST_F(MainPassTest, FactoryModeShowsThePromptAndIgnoresEditingKeys) {
  settings::current.wri_mode = 1;
  editor::cursor.menu = 3;
  editor::cursor.smenu = 0;
  // int('5') keeps the list to a single type, which a braced list in a range-based for needs.
  for (int k : {ui::kF1, ui::kF2, ui::kF9, ui::kF10, ui::kDown, ui::kRight, ui::kTab, ui::kHome, int('5'), 0}) {
    SCOPED_TRACE(k);
    press(k);
    shell::main_pass();
    EXPECT_EQ(screen_text(22, 50, 27), "Push [SPACE] to write Pager");
    EXPECT_EQ(screen_attr(50, 22), 0x0B);
    EXPECT_EQ(editor::cursor.menu, 3);
    EXPECT_EQ(editor::cursor.smenu, 0);
    // Each key read adds one picture, so a second one would mean that a box or question had waited
    // for input. The list is emptied after every key to start the next count from zero.
    EXPECT_EQ(keys.shots.size(), static_cast<size_t>(1)) << "no question, box or second key";
    keys.shots.clear();
  }
  EXPECT_TRUE(d->serial.sent.empty());
}

}  // namespace
