// CLOCK_MONOTONIC time, pauses that last their full time, and the one blocking
// wait of the station: poll() on the pager port and the keyboard.
#include <poll.h>
#include <time.h>

#include <cerrno>

#include "platform/real_backends.h"

namespace vantiro::platform {

namespace {

long long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class MonotonicClock : public Clock {
 public:
  long long now_ms() override { return monotonic_ms(); }

  void sleep_ms(int ms) override {
    if (ms <= 0) return;
    // An absolute deadline, so a signal (a window resize) cannot shorten the pause.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_nsec -= 1000000000L;
      ++until.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }

  void wait_input(int ms, bool want_serial, bool want_keys) override {
    if (want_keys && keyboard().key_waiting()) return;
    pollfd fds[2];
    int n = 0;
    int serial_at = -1;
    if (want_serial) {
      int fd = serial().poll_fd();
      if (fd >= 0) {
        serial_at = n;
        fds[n++] = pollfd{fd, POLLIN, 0};
      }
    }
    if (want_keys) {
      int fd = keyboard().poll_fd();
      if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    }
    long long deadline = ms >= 0 ? monotonic_ms() + ms : -1;
    int r = poll(fds, static_cast<nfds_t>(n), ms < 0 ? -1 : ms);
    if (serial_at >= 0 && r >= 0) serial().polled(fds[serial_at].revents != 0);
    if (r <= 0 || serial_at < 0) return;  // time-out, or a signal: the callers look and wait again
    // A port that reports only a hang-up or an error would wake every poll at
    // once and turn the callers' waits into a spin: wait on without it.
    short ev = fds[serial_at].revents;
    if ((ev & POLLIN) || !(ev & (POLLHUP | POLLERR | POLLNVAL))) return;
    for (int i = 0; i < n; ++i)
      if (i != serial_at && fds[i].revents) return;
    fds[serial_at] = fds[n - 1];
    --n;
    int rest = deadline < 0 ? -1 : static_cast<int>(deadline - monotonic_ms());
    if (deadline >= 0 && rest <= 0) return;
    if (n == 0 && rest < 0) {
      // Nothing left to wait for and no limit: the caller can only be waiting
      // for the port, which will never answer; hand back control now and then.
      rest = 1000;
    }
    poll(fds, static_cast<nfds_t>(n), rest);
  }
};

MonotonicClock the_clock;

}  // namespace

Clock* monotonic_clock() { return &the_clock; }

}  // namespace vantiro::platform
