// The transfer protocol against the pager double on the virtual clock:
// results of every failure, what the image keeps, Esc, status row, durations.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "link/line.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "pager_double.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"
#include "shell/transfer_view.h"

namespace vantiro {
namespace {

using testing::PagerDouble;
namespace p = platform;

constexpr int kEsc = 0x1B;

using testing::case_name;

// Row 25 as it stood at every present() (pauses and waits present), without repeats.
class RowConsole : public p::MemoryConsole {
 public:
  struct Row {
    std::string text;
    std::array<uint8_t, p::kCols> attr;
  };
  std::vector<Row> rows;
  void present() override {
    ++presents;
    Row r{p::screen_text(25), {}};
    for (int x = 1; x <= p::kCols; ++x) r.attr[x - 1] = p::screen_attr(x, 25);
    if (rows.empty() || rows.back().text != r.text || rows.back().attr != r.attr) rows.push_back(r);
  }
  bool saw(int x, const std::string& text, uint8_t attr) const {
    for (const auto& r : rows)
      if (r.text.compare(x - 1, text.size(), text) == 0 && r.attr[x - 1] == attr) return true;
    return false;
  }
};

class LinkTest : public ::testing::Test {
 protected:
  p::Doubles* d = nullptr;
  RowConsole console;
  PagerDouble pager;
  std::array<int, 128> image_before{};

  void SetUp() override {
    d = &p::install_doubles();
    p::install(&console, nullptr, nullptr, nullptr, nullptr);
    shell::reset_all();
    // The form's row 25 follows each transfer, as the form has it drawn.
    link::Line view;
    view.observe = shell::transfer_view();
    link::use_line(view);
    pager.install(d->serial);
    for (int i = 0; i < 128; ++i) pager.eeprom()[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 11 + 5) & 0xFF;
    std::memcpy(image_before.data(), image::data_wri, sizeof image_before);
  }

  long long now() const { return d->clock.now; }
  bool image_unchanged() const { return std::memcmp(image_before.data(), image::data_wri, sizeof image_before) == 0; }
  bool image_is_eeprom() {
    for (int i = 0; i < 128; ++i)
      if (image::data_wri[i] != pager.eeprom()[i]) return false;
    return true;
  }
  void press(int key, long long at) { d->keyboard.press(key, at); }
};

// The spinner steps seen at column 67 while "EEPROM writing" stands, repeats dropped.
std::string spinner_steps(const RowConsole& console) {
  std::string spins;
  for (const auto& r : console.rows)
    if (r.text.compare(49, 17, "EEPROM writing   ") == 0 && r.attr[66] == 0x0C &&
        (spins.empty() || spins.back() != r.text[66]))
      spins.push_back(r.text[66]);
  return spins;
}

// --- Successful transfers, their status rows and their exact durations -------

TEST_F(LinkTest, ReadFillsImageWithMarksAndTakesTheModelledTime) {
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  EXPECT_TRUE(image_is_eeprom());
  // Connect: break 150 ms, 12 x (2 ms echo + 50 ms), CR already waiting, 2 x 50 ms.
  // Request 3 x 52 ms; the reply follows the last request byte's echo on the
  // line: CR, 129 bytes and CR at 2.292 ms each, the last at 1280.5 ms.
  EXPECT_EQ(now(), 1281);
  EXPECT_EQ(p::screen_text(25, 50, 24), "EEPROM reading   .......");
  for (int x = 50; x < 67; ++x) EXPECT_EQ(p::screen_attr(x, 25), 0x8C) << x;
  for (int x = 67; x < 74; ++x) EXPECT_EQ(p::screen_attr(x, 25), 0x0C) << x;
  EXPECT_TRUE(console.saw(50, "Pager connecting .", 0x8C));
}

// A reply's bytes are taken a batch per wake-up, not one each, and the reply still ends when its last
// byte comes: the read-first of every gang write and every verify would otherwise wake the station
// 129 times.
TEST_F(LinkTest, AReplyIsTakenABatchAWakeUp) {
  d->clock.waits = 0;
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  const int read_waits = d->clock.waits;
  EXPECT_EQ(now(), 1281);
  EXPECT_TRUE(image_is_eeprom());
  // The connect and the request: an echo and a pause per byte, the acknowledges; then the 129 bytes.
  d->clock.waits = 0;
  link::reset();
  EXPECT_EQ(link::connect(), 0);
  const int connect_waits = d->clock.waits;
  EXPECT_LE(read_waits - connect_waits, 3 * 2 + 2 + 2 * (129 / 32 + 1)) << read_waits << " " << connect_waits;
}

// A hook one front end left set must not report the next caller's transfer.
int hook_calls = 0;

TEST_F(LinkTest, ResetClearsTheProgressHook) {
  hook_calls = 0;
  link::Line hooked;
  hooked.progress = [](const link::Progress&) { ++hook_calls; };
  link::use_line(hooked);
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  EXPECT_GT(hook_calls, 0);
  link::reset();
  hook_calls = 0;
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  EXPECT_EQ(hook_calls, 0);
}

TEST_F(LinkTest, ConnectSucceedsInAbout900Ms) {
  EXPECT_EQ(link::connect(), 0);
  EXPECT_EQ(now(), 874);
  ASSERT_EQ(pager.received.size(), 12u);
  std::string sent;
  for (auto& r : pager.received) sent.push_back(static_cast<char>(r.byte));
  EXPECT_EQ(sent, " CONNECTION ");
  EXPECT_EQ(d->serial.params_log, (std::vector<int>{0xC7, 0x47, 0xC7}));
}

TEST_F(LinkTest, WriteStoresVerifiesAndShowsEveryPhase) {
  pager.set_store_ms(3500);
  image::data_wri[112] = 0xFF;
  EXPECT_EQ(link::eeprom_write(), link::kWriteEnd);
  EXPECT_EQ(image::data_wri[112], 0x3F);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(pager.eeprom()[i], image::data_wri[i]) << i;
  EXPECT_EQ(pager.stores, 1);

  // 'e', 'w' 0x00 0x80, then 128 data bytes and the checksum, one echo + 50 ms each.
  ASSERT_GE(pager.received.size(), 12u + 4 + 129 + 3);
  const auto& rx = pager.received;
  EXPECT_EQ(rx[12].byte, 'e');
  EXPECT_EQ(rx[13].byte, 'w');
  EXPECT_EQ(rx[13].at_ms - rx[12].at_ms, 52 + 3 * 50);   // echo and pause, then three units
  EXPECT_EQ(rx[16].at_ms - rx[15].at_ms, 52 + 50);       // one unit after the mark
  EXPECT_EQ(rx[144].at_ms - rx[16].at_ms, 128 * 52);     // the 129 bytes take 129 x 52 = 6.708 s
  int sum = 0;
  for (int i = 16; i < 144; ++i) sum += rx[i].byte;
  EXPECT_EQ((sum + rx[144].byte) % 256, 0);

  EXPECT_TRUE(console.saw(50, "Send write data  ", 0x8C));
  EXPECT_TRUE(console.saw(67, ".......", 0x0C));
  EXPECT_TRUE(console.saw(67, "........", 0x0C));  // the request's mark, then 7 during the data
  EXPECT_FALSE(console.saw(67, ".........", 0x0C));
  EXPECT_TRUE(console.saw(50, "EEPROM writing   ", 0x8C));
  // The spinner: one step every 11 polls of 50 ms, codes 2..6 then 1.
  EXPECT_EQ(spinner_steps(console), std::string("\x02\x03\x04\x05\x06\x01"));
  EXPECT_EQ(p::screen_text(25, 50, 24), "EEPROM verifying .......");
  EXPECT_EQ(p::screen_text(25, 74, 7), std::string(7, ' '));
}

// Without a pacing unit the store wait blocks, but it wakes on the clock every
// 100 ms, each wake worth the 11 polls of one spinner step; when the CR comes
// and when the deadline falls stay as they were. The connect's break still
// holds its 0x00 for one 300-baud character (37 ms).
struct UnpacedStore {
  const char* what;
  const char* fault;
  int store_ms;
  int result;
  long long ends_at;
  int steps;  // spinner steps, one per 100 ms of the store wait
};
void PrintTo(const UnpacedStore& u, std::ostream* os) { *os << u.what; }

class UnpacedStoreTest : public LinkTest, public ::testing::WithParamInterface<UnpacedStore> {};

TEST_P(UnpacedStoreTest, SpinnerTurnsAndTimesStay) {
  const UnpacedStore& u = GetParam();
  settings::current.delay_second = 0;
  pager.set_fault(u.fault);
  pager.set_store_ms(u.store_ms);
  EXPECT_EQ(link::eeprom_write(), u.result);
  EXPECT_EQ(now(), u.ends_at);
  std::string cycle;  // codes 2..6, then 1, and round again
  for (int i = 0; i < u.steps; ++i) cycle.push_back(static_cast<char>(i % 6 == 5 ? 1 : 2 + i % 6));
  EXPECT_EQ(spinner_steps(console), cycle);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, UnpacedStoreTest,
    ::testing::Values(UnpacedStore{"store_of_one_second", "none", 1000, link::kWriteEnd, 1817, 10},
                      UnpacedStore{"no_cr_after_the_data", "no-cr-after-data", 1000, link::kNoAck, 5000, 45}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(LinkTest, WriteOfZeroSumImageSendsChecksumZero) {
  for (int i = 0; i < 128; ++i) image::data_wri[i] = i < 2 ? 0x80 : 0;
  EXPECT_EQ(link::eeprom_write(), link::kWriteEnd);
  EXPECT_EQ(pager.received[144].byte, 0x00);
}

TEST_F(LinkTest, VersionShowsTextFromColumn4) {
  std::string text = "FLEX TEST PAGER VERSION 1.23";
  pager.version_text(text);
  p::set_attr(0x07);
  p::gotoxy(1, 25);
  p::put_text("XYZXYZ");
  link::Report report;
  EXPECT_EQ(link::pager_version(&report), link::kReadEnd);
  EXPECT_EQ(report.version_len, link::kVersionChars);
  EXPECT_EQ(link::version_utf8(report), "FLEX TEST PAGER VERSION 1.23");
  text.resize(76, ' ');
  EXPECT_EQ(p::screen_text(25, 4, 76), text);
  EXPECT_EQ(p::screen_text(25, 1, 3), "XYZ");
  EXPECT_EQ(p::screen_attr(4, 25), 0x0C);
  EXPECT_EQ(p::screen_attr(80, 25), 0x0C);
  EXPECT_TRUE(image_unchanged());
}

// --- Every row of the failure table --------------------------------------------

enum class Op { read, write, version };

struct FailureRow {
  const char* what;
  Op op;
  const char* fault;
  int cut_from = -1;
  int mute_from = -1;
  int reply_cut = -1;
  int delay = 50;
  int result;
};

// Byte indices: 0..11 the connect message; read and version requests from 12;
// write: 12 'e', 13..15 'w' 0x00 0x80, 16..143 data, 144 checksum, 145.. the verify's request.
const FailureRow kFailures[] = {
    {"connect, nothing returned", Op::read, "no-echo", -1, -1, -1, 50, 1},
    {"connect, echoes but no pager", Op::read, "echo-no-answer", -1, -1, -1, 50, 1},
    {"write connect fails", Op::write, "no-echo", -1, -1, -1, 50, 1},
    {"version connect fails", Op::version, "echo-no-answer", -1, -1, -1, 50, 1},
    {"read request byte not returned", Op::read, "none", 13, -1, -1, 50, 1},
    {"version request byte not returned", Op::version, "none", 16, -1, -1, 50, 1},
    {"'e' not returned", Op::write, "none", 12, -1, -1, 50, 1},
    {"'w' not returned", Op::write, "none", 13, -1, -1, 50, 1},
    {"write's 0x80 not returned", Op::write, "none", 15, -1, -1, 50, 1},
    {"verify request byte not returned", Op::write, "none", 146, -1, -1, 50, 1},
    {"no CR after the read request", Op::read, "none", -1, 12, -1, 50, 2},
    {"no CR after the version request", Op::version, "none", -1, 12, -1, 50, 2},
    {"no CR after 'e'", Op::write, "no-cr-after-e", -1, -1, -1, 50, 2},
    {"no CR after 'w' 0x00 0x80", Op::write, "no-cr-after-w", -1, -1, -1, 50, 3},
    {"no CR after the verify request", Op::write, "none", -1, 145, -1, 50, 2},
    {"read reply stops", Op::read, "none", -1, -1, 60, 50, 3},
    {"version reply stops", Op::version, "none", -1, -1, 30, 50, 3},
    {"verify reply stops", Op::write, "none", -1, -1, 60, 50, 3},
    {"read-back differs", Op::write, "verify-differs=5", -1, -1, -1, 50, 5},
    {"a data byte not returned", Op::write, "none", 40, -1, -1, 50, 1},
    {"data echo too late for its deadline", Op::write, "none", -1, -1, -1, 2000, 1},
    {"checksum byte not returned", Op::write, "none", 144, -1, -1, 50, 1},
    {"no CR after the data", Op::write, "no-cr-after-data", -1, -1, -1, 50, 2},
    {"store slower than 5 s", Op::write, "slow-store", -1, -1, -1, 50, 2},
    {"no CR after the read reply", Op::read, "no-final-cr", -1, -1, -1, 50, 2},
    {"no CR after the version reply", Op::version, "no-final-cr", -1, -1, -1, 50, 2},
    {"no CR after the verify reply", Op::write, "no-final-cr", -1, -1, -1, 50, 2},
    {"read checksum wrong", Op::read, "bad-read-checksum", -1, -1, -1, 50, 4},
    {"verify checksum wrong", Op::write, "bad-read-checksum", -1, -1, -1, 50, 4},
    {"version checksum wrong", Op::version, "bad-version-checksum", -1, -1, -1, 50, 4},
    // A byte with a receive error flag is no good data (the sum of low bits passes).
    {"read byte with framing error", Op::read, "flag-reply-byte=10", -1, -1, -1, 50, 4},
    {"read checksum byte with framing error", Op::read, "flag-reply-byte=128", -1, -1, -1, 50, 4},
    {"version byte with framing error", Op::version, "flag-reply-byte=3", -1, -1, -1, 50, 4},
    {"verify byte with framing error", Op::write, "flag-reply-byte=10", -1, -1, -1, 50, 5},
    {"read", Op::read, "none", -1, -1, -1, 50, 6},
    {"version", Op::version, "none", -1, -1, -1, 50, 6},
    {"write", Op::write, "none", -1, -1, -1, 50, 7},
    {"write with no pacing", Op::write, "none", -1, -1, -1, 0, 7},
};

void PrintTo(const FailureRow& r, std::ostream* os) { *os << r.what; }

class FailureTable : public LinkTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(FailureTable, ResultAndImage) {
  const FailureRow& row = GetParam();
  settings::current.delay_second = row.delay;
  pager.set_fault(row.fault);
  pager.cut_from = row.cut_from;
  pager.mute_from = row.mute_from;
  pager.reply_cut = row.reply_cut;
  int r = row.op == Op::read ? link::eeprom_read() : row.op == Op::write ? link::eeprom_write() : link::pager_version();
  EXPECT_EQ(r, row.result) << row.what;
  if (row.op == Op::read && r == link::kReadEnd)
    EXPECT_TRUE(image_is_eeprom());
  else if (row.op == Op::write)
    for (int i = 0; i < 128; ++i) EXPECT_EQ(image::data_wri[i], i == 112 ? image_before[i] & 0x3F : image_before[i]) << i;
  else
    EXPECT_TRUE(image_unchanged()) << row.what;
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureTable, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureRow>& i) { return case_name(i.param.what); });

TEST_F(LinkTest, WriteMasksByte112EvenWhenConnectFails) {
  pager.set_fault("no-echo");
  image::data_wri[112] = 0xFF;
  EXPECT_EQ(link::eeprom_write(), link::kNoConnection);
  EXPECT_EQ(image::data_wri[112], 0x3F);
}

TEST_F(LinkTest, VerifyMismatchLeavesTheRestOfTheReplyUnread) {
  pager.set_fault("verify-differs=5");
  link::Report report;
  EXPECT_EQ(link::eeprom_write(&report), link::kDataError);
  EXPECT_EQ(report.verify_at, 5);
  EXPECT_EQ(report.verify_read, 6);
  // Byte 5 came and differed; the other 123 reply bytes are still on their way or waiting.
  EXPECT_GE(d->serial.rx.size(), 120u);
  // The next connection starts clean all the same: its break drops the tail.
  link::com_break();
  pager.set_fault("none");
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
}

TEST_F(LinkTest, BadChecksumVersionStillShowsItsText) {
  pager.version_text("ABCDEFGH");
  pager.set_fault("bad-version-checksum");
  EXPECT_EQ(link::pager_version(), link::kChecksum);
  EXPECT_EQ(p::screen_text(25, 4, 8), "ABCDEFGH");
}

TEST_F(LinkTest, FlaggedReadLeavesTheImage) {
  pager.set_fault("flag-reply-byte=10");
  EXPECT_EQ(link::eeprom_read(), link::kChecksum);
  EXPECT_TRUE(image_unchanged());
}

// The report keeps the byte as the port gave it, so the record can say the read was flagged.
TEST_F(LinkTest, FlaggedVerifyByteKeepsItsWholeValueInTheReport) {
  pager.set_fault("flag-reply-byte=10");
  link::Report report;
  EXPECT_EQ(link::eeprom_write(&report), link::kDataError);
  EXPECT_EQ(report.verify_at, 10);
  EXPECT_EQ(report.received[10], image::data_wri[10] | p::kRxFraming);
  EXPECT_EQ(link::read_back(report)[10], image::data_wri[10]);
}

// --- Exact durations of a connect that fails ------------------------------------

struct GiveUp {
  const char* fault;
  long long start_ms;
  long long took_ms;
};

// Whole-second deadlines: an attempt that starts on a second boundary takes
// exactly 4 s without echoes (break, send wait to +2 s, ack wait to +4 s) and
// exactly 2 s with echoes (break and 12 bytes in 0.774 s, ack wait to +2 s).
// Only the first attempt depends on where in its second the connect began.
const GiveUp kGiveUps[] = {
    {"no-echo", 0, 12000},
    {"no-echo", 851, 12149},     // break ends at 1.001 s: the send deadline is 3 s
    {"echo-no-answer", 0, 6000},
    {"echo-no-answer", 227, 6773},  // the bytes end at 1.001 s: the ack deadline is 3 s
};

void PrintTo(const GiveUp& g, std::ostream* os) { *os << g.fault << " from " << g.start_ms << " ms"; }

class ConnectGiveUp : public LinkTest, public ::testing::WithParamInterface<GiveUp> {};

TEST_P(ConnectGiveUp, TakesExactly) {
  d->clock.now = GetParam().start_ms;
  pager.set_fault(GetParam().fault);
  EXPECT_EQ(link::connect(), -1);
  EXPECT_EQ(now() - GetParam().start_ms, GetParam().took_ms);
  EXPECT_EQ(pager.breaks.size(), 3u);
  EXPECT_EQ(p::screen_text(25, 50, 20), "Pager connecting ...");
  EXPECT_EQ(p::screen_attr(69, 25), 0x8C);
}

INSTANTIATE_TEST_SUITE_P(Deadlines, ConnectGiveUp, ::testing::ValuesIn(kGiveUps));

// --- Esc in each wait ----------------------------------------------------------

TEST_F(LinkTest, EscInAnAckWaitEndsOnlyThatAttempt) {
  pager.set_fault("echo-no-answer");
  press(kEsc, 1000);  // attempt 1 waits for its CR from 0.774 s to 2 s
  EXPECT_EQ(link::connect(), -1);
  ASSERT_EQ(pager.breaks.size(), 3u);
  EXPECT_EQ(pager.breaks[1], 1050);  // the second attempt began at once
  EXPECT_EQ(now(), 5000);
}

TEST_F(LinkTest, EscDuringSendsWaitsForTheAckWait) {
  pager.set_fault("echo-no-answer");
  press(kEsc, 300);  // during attempt 1's sends: stays queued until its ack wait at 0.774 s
  EXPECT_EQ(link::connect(), -1);
  ASSERT_EQ(pager.breaks.size(), 3u);
  EXPECT_EQ(pager.breaks[1], 824);
  EXPECT_TRUE(d->keyboard.keys.empty());
}

TEST_F(LinkTest, OtherKeysAreDroppedWithoutEndingAWait) {
  press('a', 1000);  // during the read reply
  press(0xFF3B, 1000);  // F1
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  EXPECT_TRUE(d->keyboard.keys.empty());
}

struct EscRow {
  const char* what;
  Op op;
  const char* fault;
  int mute_from;
  int reply_cut;
  long long esc_at;
  int result;
  long long ends_at;
};

const EscRow kEscRows[] = {
    {"read request ack", Op::read, "none", 12, -1, 1100, 2, 1100},
    {"read reply byte", Op::read, "none", -1, 40, 1100, 3, 1100},
    {"read final ack", Op::read, "no-final-cr", -1, -1, 1500, 2, 1500},
    {"version reply byte", Op::version, "none", -1, 20, 1500, 3, 1500},
    {"write 'e' ack", Op::write, "no-cr-after-e", -1, -1, 1000, 2, 1000},
    {"write 'w' ack", Op::write, "no-cr-after-w", -1, -1, 1300, 3, 1300},
    // A key wakes the store wait at once, between two steps of its spinner.
    {"store", Op::write, "no-cr-after-data", -1, -1, 9010, 2, 9010},
};

void PrintTo(const EscRow& r, std::ostream* os) { *os << r.what; }

class EscWait : public LinkTest, public ::testing::WithParamInterface<EscRow> {};

TEST_P(EscWait, EndsWithItsResult) {
  const EscRow& row = GetParam();
  pager.set_fault(row.fault);
  pager.mute_from = row.mute_from;
  pager.reply_cut = row.reply_cut;
  press(kEsc, row.esc_at);
  int r = row.op == Op::read ? link::eeprom_read() : row.op == Op::write ? link::eeprom_write() : link::pager_version();
  EXPECT_EQ(r, row.result) << row.what;
  EXPECT_EQ(now(), row.ends_at) << row.what;
  if (row.op == Op::read) {
    EXPECT_TRUE(image_unchanged());
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, EscWait, ::testing::ValuesIn(kEscRows),
                         [](const ::testing::TestParamInfo<EscRow>& i) { return case_name(i.param.what); });

}  // namespace
}  // namespace vantiro
