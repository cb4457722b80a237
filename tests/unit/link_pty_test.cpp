// The link in real time through the termios driver, against build/pagersim on
// a pseudo-terminal. Results and data only: no timing is asserted here.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "image/pager_image.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "nul_flood.h"
#include "pagersim_process.h"
#include "real_link.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "shell/transfer_view.h"
#include "temp_dir.h"

namespace vantiro {
namespace {

namespace p = platform;
using testing::PagersimProcess;
using testing::RealLink;

std::string image_text(const uint8_t* b) {
  std::string t;
  char s[8];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(s, sizeof s, ":%02X", 8 * i);
    t += s;
    for (int j = 0; j < 16; ++j) {
      std::snprintf(s, sizeof s, " %02X", b[16 * i + j]);
      t += s;
    }
    t += '\n';
  }
  return t;
}

class LinkPtyTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  PagersimProcess sim;
  RealLink real;
  uint8_t pager_bytes[128];

  void SetUp() override {
    ASSERT_NE(p::monotonic_clock(), nullptr);
    for (int i = 0; i < 128; ++i) pager_bytes[i] = static_cast<uint8_t>(255 - i * 3);
    dir.write("pager.wri", image_text(pager_bytes));
    ASSERT_TRUE(sim.start(dir.path(), std::string(VANTIRO_BIN_DIR) + "/pagersim",
                          {"--store-ms", "50", "--version-text", "PTY PAGER 0042"}));
    real.install(sim.link, 5);
    link::Line view;
    view.observe = shell::transfer_view();
    link::use_line(view);
    link::com_init();
    ASSERT_EQ(p::serial().fault(), nullptr) << p::serial().fault();
  }

  void TearDown() override {
    link::com_break();
    EXPECT_EQ(sim.stop(), 0);
    p::set_com_names({});
  }
};

TEST_F(LinkPtyTest, ReadWriteVerifyAndVersion) {
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  link::com_break();
  for (int i = 0; i < 128; ++i) ASSERT_EQ(image::data_wri[i], pager_bytes[i]) << i;

  for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 13 + 1) & 0xFF;
  image::data_wri[5] = 0xFF;  // through PARMRK's doubling both ways
  image::data_wri[6] = 0x00;
  EXPECT_EQ(link::eeprom_write(), link::kWriteEnd);
  link::com_break();
  uint8_t expect[128];
  for (int i = 0; i < 128; ++i) expect[i] = static_cast<uint8_t>(image::data_wri[i]);
  EXPECT_EQ(dir.read("pager.wri"), image_text(expect));

  EXPECT_EQ(link::pager_version(), link::kReadEnd);
  std::string text = "PTY PAGER 0042";
  text.resize(76, ' ');
  EXPECT_EQ(p::screen_text(25, 4, 76), text);
}

TEST_F(LinkPtyTest, FaultChangedWhileRunning) {
  ASSERT_TRUE(sim.control("fault bad-read-checksum"));
  for (int i = 0; i < 128; ++i) image::data_wri[i] = 0x55;
  EXPECT_EQ(link::eeprom_read(), link::kChecksum);
  link::com_break();
  for (int i = 0; i < 128; ++i) ASSERT_EQ(image::data_wri[i], 0x55) << i;
  ASSERT_TRUE(sim.control("fault none"));
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  EXPECT_EQ(image::data_wri[0], pager_bytes[0]);
}

TEST_F(LinkPtyTest, HangUpClosesThePortAndTheNextInitOpensItAgain) {
  link::com_break();
  EXPECT_EQ(sim.stop(), 0);
  link::com_receive();
  ASSERT_NE(p::serial().fault(), nullptr);
  EXPECT_NE(std::strstr(p::serial().fault(), "Input/output error"), nullptr) << p::serial().fault();
  ASSERT_TRUE(sim.start(dir.path(), std::string(VANTIRO_BIN_DIR) + "/pagersim"));
  link::com_init();
  EXPECT_EQ(p::serial().fault(), nullptr);
  EXPECT_EQ(link::pager_version(), link::kReadEnd);
}

TEST_F(LinkPtyTest, BusyAndMissingDevicesNameTheirReason) {
  link::com_break();
  const std::string missing = dir.path() + "/no-such-port";
  p::set_com_names({sim.link, missing});
  settings::current.com_port = 1;
  link::com_init();
  ASSERT_NE(p::serial().fault(), nullptr);
  EXPECT_EQ(std::string(p::serial().fault()), missing + ": No such file or directory");

  // Port 2 (COM3) names the simulator's pty while another station holds it.
  int other = open(sim.link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  p::set_com_names({sim.link, missing, sim.link});
  settings::current.com_port = 2;
  link::com_init();
  ASSERT_NE(p::serial().fault(), nullptr);
  EXPECT_EQ(std::string(p::serial().fault()), sim.link + ": Device or resource busy");
  EXPECT_EQ(link::com_send(0x20), -1);

  // Once the other station lets go, the next init takes the port.
  close(other);
  link::com_init();
  EXPECT_EQ(p::serial().fault(), nullptr);
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  p::set_com_names({sim.link});
  settings::current.com_port = 0;
}

// A pager whose processor needs 8 ms after each byte: a pacing that brings
// the bytes closer than that loses some of them, so the write never stores and
// the pager keeps its EEPROM; a pacing that leaves the time writes and verifies.
TEST(LinkPtyGap, WriteFailsBelowThePagersGapAndPassesAboveIt) {
  testing::TempDir dir;
  uint8_t before[128];
  for (int i = 0; i < 128; ++i) before[i] = static_cast<uint8_t>(i * 7);
  dir.write("pager.wri", image_text(before));
  PagersimProcess sim;
  ASSERT_TRUE(sim.start(dir.path(), std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", "20", "--min-gap", "8"}));
  RealLink real;
  struct Case {
    int delay_second;
    bool passes;
  };
  for (Case c : {Case{2, false}, Case{10, true}}) {
    real.install(sim.link, c.delay_second);
    link::com_init();
    for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 5 + c.delay_second) & 0xFF;
    uint8_t want[128];
    for (int i = 0; i < 128; ++i) want[i] = c.passes ? static_cast<uint8_t>(image::data_wri[i]) : before[i];
    EXPECT_EQ(link::eeprom_write() == link::kWriteEnd, c.passes) << "$D:" << c.delay_second;
    link::com_break();
    EXPECT_EQ(dir.read("pager.wri"), image_text(want)) << "$D:" << c.delay_second;
  }
  EXPECT_EQ(sim.stop(), 0);
  p::set_com_names({});
}

// The top of the settings range and beyond it (a caller other than the
// settings reader): the port is named without overflow, and just not found.
TEST(LinkPortNames, ExtremePortNumbersNameTheirDevice) {
  RealLink real;
  real.install("/dev/null", 0);
  p::set_com_names({});
  for (int port : {255, INT_MAX}) {
    p::serial().init(port, link::com_set);
    ASSERT_NE(p::serial().fault(), nullptr) << port;
    EXPECT_EQ(std::string(p::serial().fault()), "/dev/ttyS" + std::to_string(port) + ": No such file or directory");
  }
}

// The port's own line settings, read from the master side of a bare pty (on
// Linux the master reports the slave's termios). A pty cannot make a framing
// error, so what a UART would flag is shown by the settings that let it through.
TEST(LinkLineSettings, RawEightN2WithLineErrorsMarked) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  RealLink real;
  real.install(ptsname(master), 50);

  link::com_init();
  ASSERT_EQ(p::serial().fault(), nullptr) << p::serial().fault();
  termios t{};
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B4800);
  EXPECT_EQ(cfgetispeed(&t), B4800);
  EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS | CLOCAL | CREAD), CS8 | CSTOPB | CLOCAL | CREAD);
  // Without INPCK the drivers pass a byte with a framing error on as clean data.
  EXPECT_EQ(t.c_iflag & (PARMRK | INPCK | IGNPAR | IGNBRK | BRKINT | ISTRIP | ICRNL | IGNCR | INLCR | IXON | IXOFF),
            static_cast<tcflag_t>(PARMRK | INPCK));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  p::serial().init(0, link::kBreakParams);
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B300);
  EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB), CS8 | CSTOPB);
  link::com_init();
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B4800);

  // Leave the port closed for the tests after this one.
  close(master);
  link::com_receive();
  p::set_com_names({});
}

// A line that returns only NULs, faster than any UART: every transfer ends as
// on a dead line, and the image is untouched. (Its CPU cost is in the benchmark.)
TEST(LinkFlood, NulFloodFailsLikeADeadLine) {
  testing::NulFlood flood;
  ASSERT_TRUE(flood.start());
  RealLink real;
  real.install(flood.slave, 0);
  for (int i = 0; i < 128; ++i) image::data_wri[i] = i;
  link::com_init();
  ASSERT_EQ(p::serial().fault(), nullptr);
  EXPECT_EQ(link::eeprom_read(), link::kNoConnection);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(image::data_wri[i], i);
  link::com_break();
}

}  // namespace
}  // namespace vantiro
