// The command keys against a pager on the fake line: reads, writes, the factory loop and F10.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "capcode/capcode.h"
#include "pager_double.h"
#include "shell/command_keys.h"
#include "shell/form_state.h"
#include "shell_fixture.h"

using namespace vantiro;
using namespace vantiro::testing;
using platform::screen_attr;
using platform::screen_text;

namespace {

// Drives the station's command keys against a simulated pager. A test scripts its keys first, then
// runs a pass of shell::main_pass or shell::edit_menu and checks the bytes sent, the pager's
// memory, the image, the tones and the screen. A transfer leaves its code in shell::form.result,
// and the following main_pass turns it into text or a banner, so tests of that display run two
// passes. The script must match what the code reads: the base fixture's TearDown fails on any key
// left over.
class CommandKeysTest : public StationTest {
 protected:
  PagerDouble pager;

  // The base SetUp has to come first: it sets d, which pager.install needs, and resets the
  // station. The bar is drawn last so that the caption cells exist when a test checks their text
  // and attributes.
  void SetUp() override {
    StationTest::SetUp();
    pager.install(d->serial);
    pager.version_text("VANTIRO TEST PAGER  FIRMWARE 3.14  0123456789 abcdefghijklmnopqrstuvwxyz ~!@#$");
    ui::func_display();
  }

  std::array<int, 128> eeprom() {
    std::array<int, 128> a{};
    for (int i = 0; i < 128; ++i) a[i] = pager.eeprom()[i];
    return a;
  }

  // The text given in SetUp has 78 characters; the first 76 are compared, which fill columns 4 to
  // 79 of row 25.
  std::string version_text() const { return std::string(pager.model.version, 76); }

  std::array<int, 128> image() const {
    std::array<int, 128> a{};
    for (int i = 0; i < 128; ++i) a[i] = image::data_wri[i];
    return a;
  }

  // Puts capcode c into slot 0 through the station's own encoder.
  void set_slot0(int32_t c) {
    // Decoding first loads the other slots from the image, so slot 0 is the only one changed when
    // the encoder runs.
    capcode::capcode_convert();
    capcode::capcode[0] = c;
    capcode::capcode_change();
  }

  int32_t slot0() {
    capcode::capcode_convert();
    return capcode::capcode[0];
  }

  // Serial number 00012 and security nibble 5 in byte 102.
  void set_serial_12() {
    // The last serial digit is the high nibble of byte 102 and the security nibble is the low one.
    // Stepping 00012 to 00013 therefore turns 0x25 into 0x35 and leaves the two kSerial bytes as
    // they are.
    image::data_wri[image::kSerial] = 0x00;
    image::data_wri[image::kSerial + 1] = 0x10;
    image::data_wri[102] = 0x25;
  }

  // The transfer was followed by a break: 0x00 at break speed was the last byte, then back to working speed.
  void expect_break_last() {
    // back() on an empty vector is undefined, hence the ASSERT. It leaves only this helper, so the
    // calling test still runs on after a failure.
    ASSERT_FALSE(d->serial.sent.empty());
    EXPECT_EQ(d->serial.sent.back(), 0x00);
    const auto& log = d->serial.params_log;
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], link::kBreakParams);
    EXPECT_EQ(log.back(), link::com_set);
  }

  // Each wanted pair is frequency in Hz and length in ms. The list covers every tone since the
  // test began, so an extra beep fails the size check before any indexing.
  void expect_tones(std::vector<std::pair<int, long long>> want) {
    ASSERT_EQ(d->speaker.tones.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(d->speaker.tones[i].hz, want[i].first) << i;
      EXPECT_EQ(d->speaker.tones[i].off_ms - d->speaker.tones[i].on_ms, want[i].second) << i;
    }
  }
};

TEST_F(CommandKeysTest, ReadDeclinedDoesNothingAndRestoresTheCaption) {
  press_all({ui::kF1, 'N'});
  shell::main_pass();
  EXPECT_TRUE(d->serial.sent.empty());
  EXPECT_TRUE(d->speaker.tones.empty());
  EXPECT_EQ(shell::form.result, 0);
  // One shot is taken per key handed out: shots[0] at F1, shots[1] at the answer, while the
  // question was still up. 0x9F there is the normal 0x1F with the blink bit 0x80 set.
  ASSERT_EQ(keys.shots.size(), 2u);
  EXPECT_EQ(at(keys.shots[1], 4, 2).attr, 0x9F) << "caption blinks during the question";
  EXPECT_EQ(screen_text(2, 4, 6), "Read  ");
  EXPECT_EQ(screen_attr(4, 2), 0x1F);
  EXPECT_FALSE(dir.exists(ini_name().c_str()));
}

TEST_F(CommandKeysTest, ReadReplacesTheImageDerivesRulesAndReportsOnTheNextPass) {
  // 37 is odd, so the 128 values are all different modulo 256 and a byte stored at the wrong
  // offset shows up.
  for (int i = 0; i < 128; ++i) pager.eeprom()[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
  pager.eeprom()[112] = 0x12;
  press_all({ui::kF1, 'y'});
  shell::main_pass();

  EXPECT_EQ(shell::form.result, link::kReadEnd);
  EXPECT_EQ(image(), eeprom());
  // Copied before capcode_convert runs, because that call would fill the slots itself and hide a
  // read that had not decoded them.
  const std::array<int32_t, 6> listed{capcode::capcode[0], capcode::capcode[1], capcode::capcode[2],
                                      capcode::capcode[3], capcode::capcode[4], capcode::capcode[5]};
  capcode::capcode_convert();
  for (int k = 0; k < 6; ++k) EXPECT_EQ(listed[k], capcode::capcode[k]) << "slot " << k << " decoded at once";
  EXPECT_NE(ini().find("$R:"), std::string::npos) << "rule_set stores the settings";
  expect_tones({{1000, 100}});
  EXPECT_EQ(screen_attr(4, 2), 0x1F);
  expect_break_last();

  press(ui::kEsc);
  shell::main_pass();
  EXPECT_EQ(screen_text(25, 50, 13), "Data read end");
  EXPECT_EQ(screen_attr(50, 25), 0x0C);
  EXPECT_EQ(screen_text(25, 1, 49), std::string(49, ' '));
}

struct IncrementCase {
  const char* name;
  int sn_inc;
  int cap_inc;
  bool serial_steps;
  bool capcode_steps;
};
void PrintTo(const IncrementCase& c, std::ostream* os) { *os << c.name; }

class WriteIncrementTest : public CommandKeysTest, public ::testing::WithParamInterface<IncrementCase> {};

TEST_P(WriteIncrementTest, GoodWriteStepsWhatTheSettingsAsk) {
  const IncrementCase& c = GetParam();
  settings::current.sn_inc = c.sn_inc;
  settings::current.cap_inc = c.cap_inc;
  set_slot0(100000);
  set_serial_12();
  // The write clears the top two bits of byte 112, both in what it sends and in the image: 0xFF
  // becomes 0x3F.
  image::data_wri[112] = 0xFF;
  // Taken before the write, since the steps come after it: the pager must hold capcode 100000 and
  // serial 00012 even when the image has moved on to 100001 and 00013.
  std::array<int, 128> sent = image();
  sent[112] = 0x3F;

  press_all({ui::kF2, 'y'});
  shell::main_pass();

  EXPECT_EQ(shell::form.result, link::kWriteEnd);
  EXPECT_EQ(eeprom(), sent);
  EXPECT_EQ(image::data_wri[112], 0x3F);
  EXPECT_EQ(image::data_wri[102], c.serial_steps ? 0x35 : 0x25);
  EXPECT_EQ(image::data_wri[image::kSerial + 1], 0x10);
  EXPECT_EQ(slot0(), c.capcode_steps ? 100001 : 100000);
  expect_break_last();
  expect_tones({{1000, 100}});
  EXPECT_EQ(screen_attr(14, 2), 0x1F);
}

// Only the value 1 turns a step on; the last case shows that 2 and -1 count as off.
INSTANTIATE_TEST_SUITE_P(Settings, WriteIncrementTest,
                         ::testing::Values(IncrementCase{"none", 0, 0, false, false},
                                           IncrementCase{"serial_only", 1, 0, true, false},
                                           IncrementCase{"capcode_only", 0, 1, false, true},
                                           IncrementCase{"both", 1, 1, true, true},
                                           IncrementCase{"other_values_are_off", 2, -1, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
  const char* name;
  const char* fault;
  int result;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class WriteFaultTest : public CommandKeysTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WriteFaultTest, FailedWriteStepsNothing) {
  pager.set_fault(GetParam().fault);
  settings::current.sn_inc = 1;
  settings::current.cap_inc = 1;
  set_slot0(100000);
  set_serial_12();
  // Both steps are enabled, so comparing the whole image catches either one running after a
  // failure.
  const std::array<int, 128> before = image();

  press_all({ui::kF2, 'y'});
  shell::main_pass();

  EXPECT_EQ(shell::form.result, GetParam().result);
  EXPECT_EQ(image(), before);
  expect_break_last();
  expect_tones({{70, 300}});
}

INSTANTIATE_TEST_SUITE_P(Pagers, WriteFaultTest,
                         ::testing::Values(FaultCase{"silent", "echo-no-answer", link::kNoConnection},
                                           FaultCase{"no_store_ack", "no-cr-after-data", link::kNoAck},
                                           FaultCase{"bad_readback", "verify-differs=40", link::kDataError}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandKeysTest, WriteDeclinedKeepsErrorZeroAndSendsNothing) {
  shell::form.result = 3;  // a stale value must not survive into the next pass
  // Esc at the question counts as a refusal, just like N.
  press_all({ui::kF2, ui::kEsc});
  shell::edit_menu();
  EXPECT_EQ(shell::form.result, 0);
  EXPECT_TRUE(d->serial.sent.empty());
  EXPECT_TRUE(d->speaker.tones.empty());
}

TEST_F(CommandKeysTest, LoadAndSaveAskFirst) {
  image::data_wri[5] = 0x5A;
  press_all({ui::kF4, 'n'});
  shell::edit_menu();
  EXPECT_FALSE(dir.exists(wri_name().c_str()));
  // 13 is Enter, which the question accepts as yes.
  press_all({ui::kF4, 13});
  shell::edit_menu();
  EXPECT_TRUE(dir.exists(wri_name().c_str()));
  // Cleared so that the 0x5A checked below can only have come from the file.
  image::data_wri[5] = 0;
  press_all({ui::kF3, 'Y'});
  shell::edit_menu();
  EXPECT_EQ(image::data_wri[5], 0x5A);
  EXPECT_EQ(screen_attr(24, 2), 0x1F);
  EXPECT_EQ(screen_attr(34, 2), 0x1F);
}

TEST_F(CommandKeysTest, PagerVersionStaysOnRow25UntilAKey) {
  press(ui::kF10);
  press('k', 600000);  // a key during the transfer would be taken by its Esc test
  shell::edit_menu();
  EXPECT_EQ(screen_text(25, 4, 76), version_text());
  EXPECT_EQ(shell::form.result, 0) << "the next pass shows no result text";
  // The second shot is taken as 'k' is handed out, which proves the text was still up while the
  // station waited.
  ASSERT_EQ(keys.shots.size(), 2u);
  EXPECT_EQ(text_of(keys.shots[1], 4, 25, 76), version_text());
  expect_tones({{1000, 100}});
}

TEST_F(CommandKeysTest, PagerVersionIsEngineerModeOnly) {
  settings::current.wri_mode = 2;
  press(ui::kF10);
  shell::main_pass();
  EXPECT_TRUE(d->serial.sent.empty());
  EXPECT_TRUE(d->speaker.tones.empty());
  // The single shot is F10 itself: no further key was asked for.
  EXPECT_EQ(keys.shots.size(), 1u);
}

TEST_F(CommandKeysTest, HomeStepsThroughTheOmnibusPages) {
  settings::current.omni_page = 3;
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    press(ui::kHome);
    shell::edit_menu();
    seen.push_back(editor::cursor.pg);
  }
  // With three pages the index wraps from 2 to 0, and the fourth press shows that it goes on
  // counting from there.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
}

class FactoryTest : public CommandKeysTest {
 protected:
  // The base SetUp drew the bar before wri_mode was changed, so it is drawn again for factory
  // mode.
  void SetUp() override {
    CommandKeysTest::SetUp();
    settings::current.wri_mode = 1;
    ui::func_display();
  }
};

TEST_F(FactoryTest, SpaceWritesWithoutQuestionAndTheNextPassShowsPass) {
  settings::current.sn_inc = 1;
  settings::current.cap_inc = 1;
  set_slot0(100000);
  set_serial_12();
  press(ui::kSpace);
  shell::main_pass();

  EXPECT_EQ(shell::form.result, link::kWriteEnd);
  EXPECT_EQ(pager.stores, 1);
  EXPECT_EQ(keys.shots.size(), 1u) << "no question";
  EXPECT_EQ(screen_text(22, 50, 27), "    [[[ Data Write ]]]     ");
  EXPECT_EQ(screen_attr(50, 22), 0x0B);
  EXPECT_TRUE(d->speaker.tones.empty()) << "the factory write has no beep of its own";
  EXPECT_EQ(image::data_wri[102], 0x35);
  EXPECT_EQ(slot0(), 100001);
  expect_break_last();

  // Keys are timed from the end of the write. The banner takes 'k', giving shots[1], and the menu
  // behind it takes Esc, giving shots[2].
  const long long t = d->clock.now;
  press('k', t + 500);
  press(ui::kEsc, t + 500);
  shell::main_pass();
  ASSERT_EQ(keys.shots.size(), 3u);
  const Screen& banner = keys.shots[1];
  EXPECT_EQ(text_of(banner, 50, 15, 26), "PPPP     A     SSS    SSS ");
  EXPECT_EQ(text_of(banner, 50, 21, 26), "P      A   A   SSS    SSS ");
  EXPECT_EQ(text_of(banner, 50, 25, 14), "Data write end");
  // Still the total for both passes, so the one beep belongs to the banner.
  expect_tones({{1000, 100}});
  EXPECT_EQ(screen_text(22, 50, 27), "Push [SPACE] to write Pager");
  EXPECT_EQ(screen_text(25), std::string(80, ' '));
  EXPECT_EQ(shell::form.result, 0);
}

TEST_F(FactoryTest, FailedWriteShowsFailUntilAKeyAndStepsNothing) {
  pager.set_fault("echo-no-answer");
  settings::current.sn_inc = 1;
  set_serial_12();
  press(ui::kSpace);
  shell::main_pass();
  EXPECT_EQ(shell::form.result, link::kNoConnection);
  EXPECT_EQ(image::data_wri[102], 0x25);

  const long long t = d->clock.now;
  press('k', t + 60000);  // FAIL does not close by itself
  press(ui::kEsc, t + 60000);
  shell::main_pass();
  ASSERT_EQ(keys.shots.size(), 3u);
  EXPECT_EQ(text_of(keys.shots[1], 50, 15, 26), "FFFFF    A     III   L    ");
  EXPECT_EQ(text_of(keys.shots[1], 50, 25, 19), "!! No connection !!");
  // The clock has reached the key's time, so the banner really waited the full minute.
  EXPECT_GE(d->clock.now, t + 60000);
  expect_tones({{76, 200}, {76, 300}});
}

TEST_F(FactoryTest, LoadStillAsksFirst) {
  // One line of the image file: address 00 gets the hex value 77.
  dir.write(wri_name().c_str(), ":00 77\n");
  press_all({ui::kF3, 'y'});
  shell::main_pass();
  EXPECT_EQ(image::data_wri[0], 0x77);
  ASSERT_EQ(keys.shots.size(), 2u);
  EXPECT_EQ(at(keys.shots[1], 24, 2).attr, 0x9F);
  EXPECT_EQ(text_of(keys.shots[1], 65, 25, 15), "Are you sure ? ");
}

}  // namespace
