// headless_backends.cpp: the console, speaker and keyboard of a run without a terminal.
//
// The keyboard turns SIGINT into the Esc the link already checks for, so an
// interrupted transfer ends the way an operator's Esc ends it on the form.
// The handler only sets a flag and writes to a pipe that the keyboard offers
// as its poll fd, so a blocking wait wakes at once. A second signal cannot
// wait for the next check: it clears the exclusive mode of the port (a
// pseudo-terminal keeps it after the close) and ends the process; closing
// the descriptor releases the lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/real_backends.h"

namespace vantiro::platform {

namespace {

constexpr int kEscKey = 0x011B;
constexpr int kInterruptedExit = 130;

class NullConsole : public Console {
 public:
  uint8_t initial_attr() override { return 0x07; }
  void present() override {}
  void shutdown() override {}
};

class NullSpeaker : public Speaker {
 public:
  void tone_on(int) override {}
  void tone_off() override {}
};

volatile sig_atomic_t signals = 0;
int wake_pipe[2] = {-1, -1};

void on_signal(int) {
  const int saved = errno;
  if (signals > 0) {
    const int fd = serial().poll_fd();
    if (fd >= 0) ioctl(fd, TIOCNXCL);
    _exit(kInterruptedExit);
  }
  signals = signals + 1;
  const char b = 1;
  if (write(wake_pipe[1], &b, 1) < 0) {
  }
  errno = saved;
}

class InterruptKeyboard : public Keyboard {
 public:
  bool key_waiting() override { return signals > 0; }
  int take_key() override { return kEscKey; }
  int poll_fd() const override { return wake_pipe[0]; }
};

NullConsole the_console;
NullSpeaker the_speaker;
InterruptKeyboard the_keyboard;

}  // namespace

Console* null_console() { return &the_console; }
Speaker* null_speaker() { return &the_speaker; }

Keyboard* interrupt_keyboard() {
  if (wake_pipe[0] < 0) {
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  return &the_keyboard;
}

bool interrupted() { return signals > 0; }

}  // namespace vantiro::platform
