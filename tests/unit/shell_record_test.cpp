// The form's transfers in the production record: what each key stores, a
// store that fails, and the guard before a factory write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "pager_double.h"
#include "platform/serial_ports.h"
#include "record/record.h"
#include "shell/form_state.h"
#include "shell/recording.h"
#include "shell_fixture.h"

using namespace vantiro;
using namespace vantiro::testing;
using platform::screen_attr;
using platform::screen_text;

namespace {

constexpr const char* kVersion = "TEST PAGER 3.14";

class RecordFormTest : public StationTest {
 protected:
  PagerDouble pager;

  void SetUp() override {
    StationTest::SetUp();
    pager.install(d->serial);
    pager.version_text(kVersion);
    for (int i = 0; i < 128; ++i) pager.eeprom()[i] = static_cast<uint8_t>((i * 29 + 3) & 0xFF);
    record::open_target("", image::file_name);
    ui::func_display();
  }

  void TearDown() override {
    record::reset();
    StationTest::TearDown();
  }

  // VANTIRO_GUARD=on, as main would have read it: the selection keeps it through later targets.
  void guard_on() {
    platform::Context c;
    c.guard = "on";
    record::open(c, image::file_name);
  }

  std::vector<record::Entry> rows() {
    std::vector<record::Entry> out;
    EXPECT_EQ(record::list(record::Filter{}, &out), record::kOk) << record::reason();
    return out;
  }

  record::Image eeprom() const {
    record::Image img{};
    for (int i = 0; i < 128; ++i) img[i] = pager.model.eeprom[i];
    return img;
  }

  // Serial number 00012, security nibble 5.
  void serial_12() {
    image::data_wri[image::kSerial] = 0x00;
    image::data_wri[image::kSerial + 1] = 0x10;
    image::data_wri[102] = 0x25;
  }

  // Factory mode with serial 00012 and slot-0 capcode 100000, both stepped.
  void factory_image() {
    settings::current.wri_mode = settings::kFactoryMode;
    settings::current.sn_inc = 1;
    settings::current.cap_inc = 1;
    serial_12();
    capcode::capcode_convert();
    capcode::capcode[0] = 100000;
    capcode::capcode_change();
    ui::func_display();
  }
};

struct KeyCase {
  const char* name;
  int wri_mode;
  std::vector<int> keys;       // after the command key's own answer
  const char* fault;           // the pager's fault, or ""
  record::Mode mode;
  record::Operation op;
  int result;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class RecordKeyTest : public RecordFormTest, public ::testing::WithParamInterface<KeyCase> {};

// Each transfer is one row, taken before the follow-up: what a write sent,
// what a read received, the version text; a stopped one with its result.
TEST_P(RecordKeyTest, EveryTransferIsOneRow) {
  const KeyCase& c = GetParam();
  settings::current.wri_mode = c.wri_mode;
  settings::current.sn_inc = 1;
  if (*c.fault) pager.set_fault(c.fault);
  serial_12();
  for (int k : c.keys) press(k);
  // The Esc of a stopped transfer comes while the pager is silent.
  if (std::string(c.name).find("stopped") != std::string::npos) press(ui::kEsc, d->clock.now + 1500);
  // The version text stays until a key, which a key during the transfer would not be.
  if (c.op == record::Operation::version) press('k', 600000);
  const std::array<int, 128> before = [] {
    std::array<int, 128> a{};
    for (int i = 0; i < 128; ++i) a[i] = image::data_wri[i];
    return a;
  }();
  shell::main_pass();
  // A factory write's row is stored under its banner, which the next pass shows.
  if (c.mode == record::Mode::factory) shell::store_pending();

  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 1u);
  const record::Entry& e = r[0];
  EXPECT_EQ(e.mode, c.mode);
  EXPECT_EQ(e.operation, c.op);
  EXPECT_EQ(e.result, c.result);
  EXPECT_EQ(e.text, link::error_msg[c.result]);
  EXPECT_EQ(e.port, platform::com_device(0));
  EXPECT_GT(e.ms, 0);
  const bool good = c.result == link::kReadEnd || c.result == link::kWriteEnd;
  if (c.op == record::Operation::write) {
    ASSERT_TRUE(e.image_sent.has_value());
    std::array<int, 128> sent = before;
    sent[112] &= 0x3F;
    for (int i = 0; i < 128; ++i) EXPECT_EQ((*e.image_sent)[i], sent[i]) << "byte " << i << ": the image before the step";
    EXPECT_EQ(e.image_received.has_value(), good);
    if (good) {
      EXPECT_EQ(*e.image_received, eeprom());
    }
    EXPECT_EQ(e.serial_no, "00012");
  } else if (c.op == record::Operation::read) {
    EXPECT_FALSE(e.image_sent.has_value());
    EXPECT_EQ(e.image_received.has_value(), good);
    if (good) {
      EXPECT_EQ(*e.image_received, eeprom());
    }
    if (!good) {
      EXPECT_EQ(e.serial_no, "") << "a failed read has no pager to name";
    }
  } else {
    EXPECT_FALSE(e.image_sent || e.image_received);
    ASSERT_TRUE(e.version_text.has_value());
    EXPECT_EQ(*e.version_text, kVersion);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RecordKeyTest,
    ::testing::Values(
        KeyCase{"engineer_read", 0, {ui::kF1, 'y'}, "", record::Mode::engineer, record::Operation::read, link::kReadEnd},
        KeyCase{"customer_read", 2, {ui::kF1, 'y'}, "", record::Mode::customer, record::Operation::read, link::kReadEnd},
        KeyCase{"read_stopped_by_esc", 0, {ui::kF1, 'y'}, "echo-no-answer", record::Mode::engineer,
                record::Operation::read, link::kNoConnection},
        KeyCase{"engineer_write", 0, {ui::kF2, 'y'}, "", record::Mode::engineer, record::Operation::write,
                link::kWriteEnd},
        KeyCase{"write_that_fails_verify", 0, {ui::kF2, 'y'}, "verify-differs=9", record::Mode::engineer,
                record::Operation::write, link::kDataError},
        KeyCase{"version", 0, {ui::kF10}, "", record::Mode::engineer, record::Operation::version,
                link::kReadEnd},
        KeyCase{"factory_space", 1, {ui::kSpace}, "", record::Mode::factory, record::Operation::write,
                link::kWriteEnd}),
    [](const auto& info) { return std::string(info.param.name); });

// A store that fails never changes the transfer: the result stands, the entry
// waits in the spool, and row 25 says why from column 1.
TEST_F(RecordFormTest, UnstorableRecordIsShownAndSpooled) {
  dir.write("afile", "x");
  record::open_target((dir.path() + "/afile/r.db").c_str(), image::file_name);
  press_all({ui::kF1, 'y'});
  shell::main_pass();
  EXPECT_EQ(shell::form.result, link::kReadEnd);
  EXPECT_TRUE(dir.exists((std::string(image::file_name) + ".spool").c_str()));

  press(ui::kEsc);
  shell::main_pass();
  EXPECT_EQ(screen_text(25, 50, 13), "Data read end");
  const std::string note = screen_text(25, 1, 48);
  EXPECT_EQ(note.substr(0, 8), "Record: ") << note;
  EXPECT_NE(note.find("...") , std::string::npos) << "the path gives way: " << note;
  EXPECT_NE(note.find("unable to open"), std::string::npos) << note;
  EXPECT_EQ(screen_attr(1, 25), 0x0C);
  EXPECT_EQ(screen_text(25, 49, 1), " ") << "cut to 48 columns";

  // The next good store takes the spool first.
  record::open_target("", image::file_name);
  press_all({ui::kF1, 'y'});
  shell::main_pass();
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_FALSE(dir.exists((std::string(image::file_name) + ".spool").c_str()));
}

TEST_F(RecordFormTest, GuardStepsPastATakenSerialAndSaysSo) {
  guard_on();
  factory_image();
  record::Entry taken = record::start(record::Mode::factory, record::Operation::write, "/dev/other");
  taken.result = record::kPass;
  record::take_identity(taken);
  ASSERT_EQ(record::append(taken), record::kOk);

  press(ui::kSpace);
  shell::main_pass();
  EXPECT_EQ(shell::form.result, link::kWriteEnd);
  EXPECT_EQ(pager.model.eeprom[102], 0x35) << "the pager got serial 00013";
  EXPECT_EQ(keys.shots.size(), 1u);
  EXPECT_EQ(shell::form_record.note, "serial 00012 taken, now 00013") << "shown again after the banner";

  press('k', d->clock.now + 500);
  press(ui::kEsc, d->clock.now + 500);
  shell::main_pass();
  EXPECT_EQ(screen_text(25, 1, 37), "Record: serial 00012 taken, now 00013");
  EXPECT_EQ(screen_attr(1, 25), 0x0C);
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].serial_no, "00013");
  EXPECT_EQ(shell::form_record.claimed_by, "") << "the PASS ended the claim";
}

// A clash found by the claim redraws the form before the write begins: the write's phases and marks
// stand where they always do on row 25 (the phase from column 50, its marks after it), beside the note.
TEST_F(RecordFormTest, AClashedClaimLeavesTheWritesMarksInTheirPlace) {
  guard_on();
  factory_image();
  record::Entry taken = record::start(record::Mode::factory, record::Operation::write, "/dev/other");
  taken.result = record::kPass;
  record::take_identity(taken);
  ASSERT_EQ(record::append(taken), record::kOk);

  press(ui::kSpace);
  shell::main_pass();
  ASSERT_EQ(shell::form.result, link::kWriteEnd);
  const std::string row = screen_text(25, 1, 80);
  EXPECT_EQ(row.substr(0, 49).find('.'), std::string::npos) << "no mark left of the phase: " << row;
  EXPECT_EQ(row.substr(49, 16), "EEPROM verifying") << row;
}

// The beep and the result come before the row is stored: a store that has to wait (here it ends in the
// spool) never holds them up, yet the row is stored before the next key, with its note on row 25.
TEST_F(RecordFormTest, TheRowIsStoredAfterTheBeepAndTheResult) {
  struct Spy : platform::Speaker {
    std::function<bool()> stored;
    std::vector<bool> stored_at_tone;
    void tone_on(int) override { stored_at_tone.push_back(stored()); }
    void tone_off() override {}
  } spy;
  const std::string spool = std::string(image::file_name) + ".spool";
  spy.stored = [&] { return dir.exists(spool.c_str()); };
  platform::install(nullptr, nullptr, nullptr, nullptr, &spy);
  dir.write("afile", "x");
  record::open_target((dir.path() + "/afile/r.db").c_str(), image::file_name);

  // F2 in engineer mode: its beep, its result on row 25, then the row.
  serial_12();
  press_all({ui::kF2, 'y'});
  shell::main_pass();
  ASSERT_FALSE(spy.stored_at_tone.empty());
  EXPECT_FALSE(spy.stored_at_tone.front()) << "the row was stored before the beep";
  EXPECT_TRUE(dir.exists(spool.c_str()));
  EXPECT_EQ(screen_text(25, 50, 14), "Data write end");

  // A factory Space: the PASS banner sounds, then its row is stored, before the next key.
  factory_image();
  shell::form.result = link::kNoError;  // the F2's result is not this write's banner
  ::unlink(spool.c_str());
  spy.stored_at_tone.clear();
  press(ui::kSpace);
  shell::main_pass();
  EXPECT_FALSE(dir.exists(spool.c_str())) << "no banner yet, so no row yet";
  press('k', d->clock.now + 500);
  press(ui::kEsc, d->clock.now + 500);
  shell::main_pass();
  ASSERT_FALSE(spy.stored_at_tone.empty());
  EXPECT_FALSE(spy.stored_at_tone.front()) << "the row was stored before the PASS banner's beep";
  EXPECT_TRUE(dir.exists(spool.c_str()));
  EXPECT_EQ(screen_text(25, 1, 8), "Record: ");
  platform::install(nullptr, nullptr, nullptr, nullptr, &d->speaker);
}

// With the guard on, a store out of reach means no write at all.
TEST_F(RecordFormTest, GuardWithoutItsStoreProgramsNothing) {
  guard_on();
  factory_image();
  dir.write("afile", "x");
  record::open_target((dir.path() + "/afile/r.db").c_str(), image::file_name);
  press(ui::kSpace);
  shell::main_pass();
  EXPECT_EQ(shell::form.result, link::kNoError);
  // The claim comes once the pager has answered the connect; refused, no write request follows.
  EXPECT_TRUE(std::find(d->serial.sent.begin(), d->serial.sent.end(), 0x65) == d->serial.sent.end())
      << "nothing went to the pager but the connect";
  ASSERT_EQ(d->speaker.tones.size(), 2u) << "the error double tone";
  EXPECT_EQ(d->speaker.tones[0].hz, 76);
  EXPECT_EQ(image::data_wri[102], 0x25) << "not stepped";

  press(ui::kEsc);
  shell::main_pass();
  const std::string note = screen_text(25, 1, 48);
  EXPECT_EQ(note.substr(0, 8), "Record: ") << note;
  EXPECT_NE(note.find("unable to open"), std::string::npos) << note;
  EXPECT_EQ(screen_text(15, 50, 5), "     ") << "no banner";
}

// The form's own default is off: the factory Space steps as it always has.
TEST_F(RecordFormTest, GuardIsOffInTheFormByDefault) {
  factory_image();
  dir.write("afile", "x");
  record::open_target((dir.path() + "/afile/r.db").c_str(), image::file_name);
  press(ui::kSpace);
  shell::main_pass();
  EXPECT_EQ(shell::form.result, link::kWriteEnd);
  press('k', d->clock.now + 500);
  press(ui::kEsc, d->clock.now + 500);
  shell::main_pass();  // the banner, under which the row goes to the spool
  EXPECT_EQ(screen_text(25, 1, 8), "Record: ");
  EXPECT_NE(screen_text(25, 1, 48).find("unable to open"), std::string::npos) << screen_text(25, 1, 80);
  EXPECT_TRUE(dir.exists((std::string(image::file_name) + ".spool").c_str()));
}

}  // namespace
