// nul_flood.h: a line that returns nothing but NUL bytes, as fast as a pty takes them.
//
// Header-only, so the benchmarks can use it without the test support library.
//
//   start()   opens a pty and forks a child that writes NUL blocks into its
//             master until stopped; `slave` is the path to point the port at.
//             False when no pty could be had.
//   stop()    ends the child and closes the pty; safe to call twice
//
// The writer is a process of its own, so the CPU it burns is never counted
// as the station's.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vantiro::testing {

class NulFlood {
 public:
  std::string slave;
  pid_t pid = -1;

  ~NulFlood() { stop(); }

  bool start() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    const char* name = ptsname(master_);
    if (!name) return false;
    slave = name;
    // Held open so the master never reads a hang-up between the station's opens.
    hold_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (hold_ < 0) return false;
    termios t{};
    tcgetattr(hold_, &t);
    cfmakeraw(&t);
    tcsetattr(hold_, TCSANOW, &t);
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      static char zeros[4096];
      std::memset(zeros, 0, sizeof zeros);
      for (;;)
        if (write(master_, zeros, sizeof zeros) < 0) usleep(1000);
    }
    return true;
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      pid = -1;
    }
    if (hold_ >= 0) close(hold_);
    if (master_ >= 0) close(master_);
    hold_ = master_ = -1;
  }

 private:
  int master_ = -1;
  int hold_ = -1;
};

}  // namespace vantiro::testing
