// headless_backends.cpp: the console, speaker and keyboard of a run without a terminal.
//
// The keyboard turns SIGINT into the Esc the link already checks for, so an
// interrupted transfer ends the way an operator's Esc ends it on the form.
// The handler only sets a flag and writes to a pipe that the keyboard offers
// as its poll fd, so a blocking wait wakes at once. A second signal cannot
// wait for the next check: it clears the exclusive mode of the port (a
// pseudo-terminal keeps it after the close) and ends the process; closing
// the descriptor releases the lock.
//
// While interrupts are held (the pager is being written) the Esc is kept
// back, and the wake pipe with it, so the transfer's waits block as usual
// instead of waking at once for a key they may not take. The second signal
// is not held: it still ends the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/real_backends.h"
#include "platform/signals.h"

namespace vantiro::platform {

namespace {

constexpr int kEscKey = 0x011B;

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
volatile sig_atomic_t held = 0;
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
  bool key_waiting() override { return signals > 0 && !held; }
  int take_key() override { return kEscKey; }
  int poll_fd() const override { return held ? -1 : wake_pipe[0]; }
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
    take_signals({SIGINT, SIGTERM}, on_signal, SA_RESTART);
  }
  return &the_keyboard;
}

bool interrupted() { return signals > 0; }

void forget_interrupts() {
  held = 0;
  signals = 0;
  char drain[64];
  if (wake_pipe[0] >= 0)
    while (read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
}

bool hold_interrupts(bool on) {
  const bool kept_back = held && signals > 0;
  held = on ? 1 : 0;
  return kept_back;
}

}  // namespace vantiro::platform
