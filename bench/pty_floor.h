// pty_floor.h: what a pty costs each echo over the wire's character time, for the benchmarks whose
// $D:0 rows are compared against the timing model plus that floor.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "bench_clock.h"
#include "timing_model.h"

namespace vantiro::bench {

// Mean time of one byte's round trip over a bare pty echo loop, less one
// character time: what the pty costs a station that does nothing else.
inline double pty_echo_floor_ms(int bytes) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return -1;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  pid_t child = fork();
  if (child == 0) {
    close(slave);
    const long char_ns = static_cast<long>(kChar * 1e6);
    unsigned char b;
    while (read(master, &b, 1) == 1) {
      timespec due{};
      clock_gettime(CLOCK_MONOTONIC, &due);
      due.tv_nsec += char_ns;
      if (due.tv_nsec >= 1000000000) {
        due.tv_sec += 1;
        due.tv_nsec -= 1000000000;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
      if (write(master, &b, 1) != 1) break;
    }
    _exit(0);
  }
  close(master);
  double t0 = mono_ms();
  int got = 0;
  for (int i = 0; i < bytes; ++i) {
    unsigned char b = static_cast<unsigned char>(i);
    if (write(slave, &b, 1) != 1) break;
    pollfd pf{slave, POLLIN, 0};
    if (poll(&pf, 1, 1000) != 1 || read(slave, &b, 1) != 1) break;
    ++got;
  }
  double per = (mono_ms() - t0) / (got ? got : 1);
  close(slave);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return got == bytes ? per - kChar : -1;
}

}  // namespace vantiro::bench
