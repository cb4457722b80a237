// The cable pulled in the middle of a write: build/pagersim is killed with
// SIGKILL at a chosen moment, so its end of the pty vanishes without a word.
// The write fails with a connection, acknowledge or data result, the image
// keeps every byte but the one the write always clears, and once the
// simulator is back the same station writes and reads again. Real time, but
// nothing about time is asserted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "image/pager_image.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "pagersim_process.h"
#include "real_link.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "temp_dir.h"

namespace vantiro {
namespace {

namespace p = platform;
using testing::PagersimProcess;
using testing::RealLink;

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Kills the simulator once its log shows `marker` and `after_ms` more have passed.
class CablePuller {
 public:
  CablePuller(const PagersimProcess& sim, std::string marker, int after_ms)
      : thread_([this, &sim, marker = std::move(marker), after_ms] {
          const pid_t pid = sim.pid;
          while (!stop_) {
            if (slurp(sim.log).find(marker) != std::string::npos) {
              std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
              kill(pid, SIGKILL);
              // A pulled adapter takes its device node with it. A stale link would
              // lead the station's reopen to whatever pty the system hands out next,
              // perhaps another test's terminal.
              unlink(sim.link.c_str());
              pulled_ = true;
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~CablePuller() { finish(); }
  // True when the kill was made.
  bool finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return pulled_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> pulled_{false};
  std::thread thread_;
};

struct PullCase {
  const char* name;
  const char* store_ms;  // the simulator's store time
  const char* marker;    // log line after which the cable is pulled
  int after_ms;          // -1: a seeded random moment within the 128 data bytes
};

// With a pacing unit of 2 ms the 128 data bytes take about 0.55 s.
const PullCase kPulls[] = {
    {"first_data_bytes", "50", "pager: write request: CR", 20},
    {"random_data_byte", "50", "pager: write request: CR", -1},
    {"store_wait", "3000", "pager: write data: stored", 50},
    {"verify_request", "30", "pager: write data: stored", 40},
    {"verify_reply", "30", "pager: read: CR", 60},
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class CablePulledTest : public ::testing::TestWithParam<PullCase> {
 protected:
  testing::TempDir dir;
  PagersimProcess sim;
  RealLink real;
  std::string binary = std::string(VANTIRO_BIN_DIR) + "/pagersim";

  void SetUp() override {
    ASSERT_TRUE(sim.start(dir.path(), binary, {"--store-ms", GetParam().store_ms}));
    real.install(sim.link, 2);
    link::com_init();
    ASSERT_EQ(p::serial().fault(), nullptr) << p::serial().fault();
  }

  void TearDown() override {
    link::com_break();
    sim.stop();
    platform::set_com_names({});
  }

  // The killed simulator is reaped here, so stop() has nothing left to end.
  void reap() {
    int status = 0;
    ASSERT_EQ(waitpid(sim.pid, &status, 0), sim.pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    sim.pid = -1;
  }
};

TEST_P(CablePulledTest, WriteFailsImageKeptAndTheNextWriteWorks) {
  const PullCase& c = GetParam();
  for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 29 + 7) & 0xFF;
  image::data_wri[112] = 0xFF;
  int expect[128];
  for (int i = 0; i < 128; ++i) expect[i] = image::data_wri[i];
  expect[112] = 0x3F;

  int after = c.after_ms;
  std::mt19937 rng(8128);
  if (after < 0) after = std::uniform_int_distribution<int>(60, 450)(rng);
  int result;
  {
    CablePuller puller(sim, c.marker, after);
    result = link::eeprom_write();
    ASSERT_TRUE(puller.finish()) << "the write ended (result " << result << ") before the cable was pulled";
  }
  reap();
  RecordProperty("result", result);
  link::com_break();
  EXPECT_GE(result, link::kNoConnection) << link::error_msg[result];
  EXPECT_LE(result, link::kNoData) << link::error_msg[result];
  for (int i = 0; i < 128; ++i) ASSERT_EQ(image::data_wri[i], expect[i]) << "image byte " << i;
  for (int i = 128; i < 512; ++i) ASSERT_EQ(image::data_wri[i], 0) << "entry " << i;

  // The cable back in: the same station, without a restart, writes and reads again.
  ASSERT_TRUE(sim.start(dir.path(), binary, {"--store-ms", "30"}));
  EXPECT_EQ(link::eeprom_write(), link::kWriteEnd) << p::serial().fault();
  link::com_break();
  for (int i = 0; i < 128; ++i) image::data_wri[i] = 0;
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(image::data_wri[i], expect[i]) << "read back, byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Moments, CablePulledTest, ::testing::ValuesIn(kPulls),
                         [](const ::testing::TestParamInfo<PullCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vantiro
