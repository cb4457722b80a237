// The real station (build/vantiro) on a pseudo-terminal of the test's own:
// termination signals and a closed terminal give the terminal back and end
// the process, and a second station on a port the first one holds is told
// that the port is busy. Real time, but nothing about time is asserted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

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

// From terminfo, declared here so that curses' macros stay out of the test.
extern "C" int setupterm(const char* term, int fd, int* err);
extern "C" char* tigetstr(const char* cap);

namespace vantiro {
namespace {

namespace p = platform;
using Clock = std::chrono::steady_clock;

std::string cap(const char* name) {
  static bool ready = [] {
    int err = 0;
    return setupterm("xterm", -1, &err) == 0;
  }();
  if (!ready) return "";
  char* s = tigetstr(name);
  return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? "" : s;
}

// build/vantiro with the pty's slave as its controlling terminal, 80x25, TERM=xterm.
class StationOnPty {
 public:
  pid_t pid = -1;
  int master = -1;
  int slave = -1;  // kept open here too, so its modes can be read
  std::string out;
  termios before{};

  ~StationOnPty() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  bool start(const std::string& dir, const std::string& port, bool ignore_hangup = false) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
    tcgetattr(slave, &before);
    const std::string binary = std::string(VANTIRO_BIN_DIR) + "/vantiro";
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      close(slave);
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm", 1);
      setenv("VANTIRO_COM1", port.c_str(), 1);
      setenv("VANTIRO_SOUND", "off", 1);
      if (ignore_hangup) signal(SIGHUP, SIG_IGN);  // as under nohup
      execl(binary.c_str(), "vantiro", static_cast<char*>(nullptr));
      _exit(127);
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    return pid > 0;
  }

  // Takes what the station wrote within ms; false when nothing came.
  bool pump(int ms) {
    pollfd pf{master, POLLIN, 0};
    if (poll(&pf, 1, ms) <= 0) return false;
    char buf[4096];
    bool got = false;
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      got = true;
    }
    return got;
  }

  bool raw_mode() const {
    termios t{};
    return tcgetattr(slave, &t) == 0 && !(t.c_lflag & ICANON);
  }

  // Until the terminal is in raw mode and the first frame has been drawn (output gone quiet).
  bool wait_ready() {
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    while (Clock::now() < deadline) {
      bool got = pump(300);
      if (!got && raw_mode() && out.size() > 1000) return true;
    }
    return false;
  }

  // Waits for the process to end, taking its output; the wait status, or -1.
  int wait_end() {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (Clock::now() < deadline) {
      if (master >= 0) pump(20);
      else usleep(20000);
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        if (master >= 0) pump(0);
        return status;
      }
    }
    return -1;
  }
};

// What a signal or a lost terminal must leave: the screen cleared and back from
// the alternate screen, the cursor visible, and the tty modes it started with.
class TerminalSignalTest : public ::testing::TestWithParam<int> {
 protected:
  testing::TempDir dir;
  StationOnPty station;
};

TEST_P(TerminalSignalTest, SignalRestoresTheTerminalAndEndsTheProcess) {
  const int sig = GetParam();
  ASSERT_TRUE(station.start(dir.path(), dir.path() + "/no-port"));
  ASSERT_TRUE(station.wait_ready()) << "the station did not draw its screen; output so far:\n" << station.out;
  const size_t mark = station.out.size();

  ASSERT_EQ(kill(station.pid, sig), 0);
  const int status = station.wait_end();
  ASSERT_NE(status, -1) << "the station did not end after signal " << sig;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;

  const std::string after = station.out.substr(mark);
  for (const char* name : {"rmcup", "clear", "cnorm"}) {
    const std::string seq = cap(name);
    ASSERT_FALSE(seq.empty()) << name << " missing from terminfo";
    EXPECT_NE(after.find(seq), std::string::npos) << name << " not sent after the signal";
  }
  // A sanitized build reports on the terminal it was given.
  EXPECT_EQ(station.out.find("Sanitizer"), std::string::npos) << station.out;
  EXPECT_EQ(station.out.find("runtime error"), std::string::npos) << station.out;
  termios now{};
  ASSERT_EQ(tcgetattr(station.slave, &now), 0);
  const tcflag_t modes = ICANON | ECHO | ISIG | IEXTEN;
  EXPECT_EQ(now.c_lflag & modes, station.before.c_lflag & modes) << "tty modes not restored";
  EXPECT_EQ(now.c_iflag, station.before.c_iflag);
  EXPECT_EQ(now.c_oflag, station.before.c_oflag);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// The window closed under the station: its end of the terminal hangs up. The
// station must end, not spin on a dead terminal.
TEST(TerminalLost, ClosedTerminalEndsTheProcess) {
  testing::TempDir dir;
  StationOnPty station;
  ASSERT_TRUE(station.start(dir.path(), dir.path() + "/no-port"));
  ASSERT_TRUE(station.wait_ready());
  close(station.slave);
  station.slave = -1;
  close(station.master);
  station.master = -1;
  const int status = station.wait_end();
  EXPECT_NE(status, -1) << "the station runs on after its terminal was closed";
}

// Started under nohup, the hang-up signal never comes; the dead terminal must
// still end the run rather than leave it spinning on a keyboard that is gone.
TEST(TerminalLost, ClosedTerminalEndsTheProcessWithHangUpIgnored) {
  testing::TempDir dir;
  StationOnPty station;
  ASSERT_TRUE(station.start(dir.path(), dir.path() + "/no-port", true));
  ASSERT_TRUE(station.wait_ready());
  close(station.slave);
  station.slave = -1;
  close(station.master);
  station.master = -1;
  const int status = station.wait_end();
  ASSERT_NE(status, -1) << "the station runs on after its terminal was closed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
}

// Two stations, one port: the first (the real program) holds the simulator's
// pty; the second (this process, through the same driver) is told why it
// cannot have it, and gets it once the first has gone.
TEST(SecondStation, PortHeldByAnotherStationIsBusy) {
  testing::TempDir dir;
  testing::PagersimProcess sim;
  ASSERT_TRUE(sim.start(dir.path(), std::string(VANTIRO_BIN_DIR) + "/pagersim"));
  StationOnPty first;
  ASSERT_TRUE(first.start(dir.path(), sim.link));
  ASSERT_TRUE(first.wait_ready());

  testing::RealLink real;
  real.install(sim.link, 5);

  link::com_init();
  ASSERT_NE(p::serial().fault(), nullptr) << "the second station opened a port the first one holds";
  EXPECT_NE(std::strstr(p::serial().fault(), "busy"), nullptr) << p::serial().fault();
  EXPECT_EQ(link::com_send(0x20), -1);

  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  ASSERT_NE(first.wait_end(), -1);
  link::com_init();
  EXPECT_EQ(p::serial().fault(), nullptr) << p::serial().fault();
  EXPECT_EQ(link::eeprom_read(), link::kReadEnd);
  link::com_break();
  unsetenv("VANTIRO_COM1");
}

}  // namespace
}  // namespace vantiro
