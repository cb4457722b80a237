// The line driver on the fake port and the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "image/settings_file.h"
#include "link/serial_line.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"

namespace vantiro {
namespace {

namespace p = platform;

// Returns every byte one character time (here 2 ms) after it was sent.
struct Loopback : p::Peer {
  int value_offset = 0;  // added to the echo, to show it is taken whatever it holds
  void on_byte(p::FakeSerial& port, int byte) override { port.deliver(port.now() + 2, byte + value_offset); }
};

class SerialLineTest : public ::testing::Test {
 protected:
  p::Doubles* d = nullptr;
  Loopback loop;
  void SetUp() override {
    d = &p::install_doubles();
    shell::reset_all();
  }
  long long now() const { return d->clock.now; }
};

TEST_F(SerialLineTest, SendTakesAnyReturnedByteThenPausesOneUnit) {
  d->serial.peer = &loop;
  loop.value_offset = p::kRxFraming + 1;
  EXPECT_EQ(link::com_send(0x141), 0);
  EXPECT_EQ(d->serial.sent, (std::vector<int>{0x41}));  // low 8 bits only
  EXPECT_EQ(now(), 2 + 25 + 25);
  EXPECT_TRUE(d->serial.rx.empty());
}

// Whatever waits when the byte goes out is its echo: taken at once, with no
// wait for the line; the byte that comes back later stays for the next look.
TEST_F(SerialLineTest, AByteWaitingBeforeTheSendIsTakenAsItsEcho) {
  d->serial.peer = &loop;
  d->serial.deliver(0, 0x55);
  EXPECT_EQ(link::com_send(0x41), 0);
  EXPECT_EQ(now(), 25 + 25);
  ASSERT_EQ(d->serial.rx.size(), 1u);
  EXPECT_EQ(link::com_receive(), 0x41);
}

TEST_F(SerialLineTest, SendWithNothingReturnedGivesUpAtItsWholeSecondDeadline) {
  d->clock.now = 400;
  EXPECT_EQ(link::com_send(0x20), -1);
  EXPECT_EQ(now(), 2000);  // the send's second, 0, + 2 seconds
}

TEST_F(SerialLineTest, StuckTransmitterFailsTheSendWithinItsDeadline) {
  d->serial.tx_stuck = true;
  EXPECT_EQ(link::com_send(0x20), -1);
  EXPECT_EQ(now(), 2000);
  EXPECT_TRUE(d->serial.sent.empty());
}

TEST_F(SerialLineTest, PausesAreHalfUnitsRoundedDown) {
  d->serial.peer = &loop;
  settings::current.delay_second = 51;
  EXPECT_EQ(link::com_send(1), 0);
  EXPECT_EQ(now(), 2 + 25 + 25);
  settings::current.delay_second = 1;
  d->clock.now = 0;
  EXPECT_EQ(link::com_send(1), 0);
  EXPECT_EQ(now(), 2);
}

TEST_F(SerialLineTest, ReceiveReportsNothingAsMinusOneAndKeepsFlags) {
  EXPECT_EQ(link::com_receive(), -1);
  d->serial.deliver(0, 0x1000 | 0x00);
  d->serial.deliver(5, 0x0D);
  EXPECT_EQ(link::com_receive(), 0x1000);
  EXPECT_EQ(link::com_receive(), -1);  // the CR is not due yet
  d->clock.now = 5;
  EXPECT_EQ(link::com_receive(), 0x0D);
}

TEST_F(SerialLineTest, InitDropsEveryWaitingByteButNotOnesStillOnTheWay) {
  settings::current.com_port = 7;  // passed on unchanged
  d->serial.deliver(0, 1);
  d->serial.deliver(0, 2);
  d->serial.deliver(0, 3);
  d->serial.deliver(10, 4);
  link::com_init();
  EXPECT_EQ(d->serial.params, 0xC7);
  EXPECT_EQ(link::com_receive(), -1);
  d->clock.now = 10;
  EXPECT_EQ(link::com_receive(), 4);
}

// The port goes back to 4800 baud only after the 0x00's whole character
// (11 bits at 300 baud, 37 ms) has left, however small the pacing.
struct BreakCase {
  int delay_second;
  std::vector<std::pair<long long, int>> events;  // (time, params or 0x100 | byte)
  long long total_ms;
};

class BreakTest : public SerialLineTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakTest, ZeroAt300BaudHeldAtLeastOneCharacter) {
  struct Watch : p::Peer {
    std::vector<std::pair<long long, int>> events;
    void on_params(p::FakeSerial& port, int params) override { events.push_back({port.now(), params}); }
    void on_byte(p::FakeSerial& port, int byte) override {
      events.push_back({port.now(), 0x100 | byte});
      port.deliver(port.now(), byte);  // the returned 0x00
    }
  } watch;
  d->serial.peer = &watch;
  settings::current.delay_second = GetParam().delay_second;
  link::com_break();
  EXPECT_EQ(now(), GetParam().total_ms);
  EXPECT_EQ(watch.events, GetParam().events);
  EXPECT_TRUE(d->serial.rx.empty());  // the returned 0x00 was dropped
}

INSTANTIATE_TEST_SUITE_P(
    Pacings, BreakTest,
    ::testing::Values(BreakCase{50, {{0, 0xC7}, {50, 0x47}, {50, 0x100}, {100, 0xC7}}, 150},
                      BreakCase{10, {{0, 0xC7}, {10, 0x47}, {10, 0x100}, {47, 0xC7}}, 57},
                      BreakCase{0, {{0, 0xC7}, {0, 0x47}, {0, 0x100}, {37, 0xC7}}, 37}),
    [](const auto& info) { return "D" + std::to_string(info.param.delay_second); });

TEST_F(SerialLineTest, ADeadlinePassesAtItsWholeSecond) {
  d->clock.now = 3999;
  const link::Deadline by = link::deadline_in(2);
  EXPECT_EQ(by.at, 5);
  EXPECT_FALSE(by.passed());
  EXPECT_EQ(by.ms_left(), 1001);
  d->clock.now = 4999;
  EXPECT_FALSE(by.passed());
  d->clock.now = 5000;
  EXPECT_TRUE(by.passed());
  EXPECT_EQ(by.ms_left(), 0);
}

// A block byte's echo deadline is the one its send set, whatever the wait for the echo took.
TEST_F(SerialLineTest, ABlockBytesEchoDeadlineIsItsSendsSecondPlusTwo) {
  d->serial.peer = &loop;
  d->clock.now = 1700;
  link::Deadline by;
  EXPECT_EQ(link::com_send_block(0x41, &by), 0);
  EXPECT_EQ(by.at, 3);
}

}  // namespace
}  // namespace vantiro
