#include "platform/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantiro;

namespace {

volatile sig_atomic_t seen = 0;
void note(int sig) { seen = sig; }
void other(int) {}

void (*handler_of(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

// Each case runs in a child, so the test binary's own dispositions are never changed.
template <class F>
int in_child(F f) {
  const pid_t pid = fork();
  if (pid == 0) _exit(f());
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

}  // namespace

TEST(Signals, TakeLeavesWhatTheRuleKeeps) {
  const int st = in_child([] {
    platform::take_signals({SIGUSR1}, other, 0);
    platform::ignore_signals({SIGUSR2});
    platform::take_signals({SIGUSR1, SIGUSR2, SIGALRM}, note, SA_RESTART, platform::Take::if_default);
    if (handler_of(SIGUSR1) != other || handler_of(SIGUSR2) != SIG_IGN || handler_of(SIGALRM) != note) return 1;
    platform::take_signals({SIGUSR1, SIGUSR2}, note, 0, platform::Take::unless_ignored);
    if (handler_of(SIGUSR1) != note || handler_of(SIGUSR2) != SIG_IGN) return 2;
    raise(SIGUSR1);
    return seen == SIGUSR1 ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Signals, ExecSignalsKeepsOnlyTheNamedIgnoresAndUnblocksAll) {
  const int st = in_child([] {
    platform::take_signals({SIGINT}, note, 0);
    platform::ignore_signals({SIGPIPE, SIGHUP});
    platform::block_signals({SIGTERM});
    platform::exec_signals({SIGPIPE});
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (handler_of(SIGINT) != SIG_DFL || handler_of(SIGHUP) != SIG_DFL || handler_of(SIGPIPE) != SIG_IGN) return 1;
    return sigismember(&mask, SIGTERM) ? 2 : 0;
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Signals, BlockGivesTheSetAndTheMaskComesBack) {
  const int st = in_child([] {
    sigset_t before;
    const sigset_t set = platform::block_signals({SIGUSR1}, &before);
    raise(SIGUSR1);  // held, not delivered: its default would end the child
    const timespec zero{};
    if (sigtimedwait(&set, nullptr, &zero) != SIGUSR1) return 1;
    platform::restore_mask(before);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, SIGUSR1) ? 2 : 0;
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Signals, DieBySignalEndsByThatSignalFromInsideItsHandler) {
  const int st = in_child([] {
    platform::take_signals({SIGTERM}, platform::die_by_signal, 0);
    raise(SIGTERM);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGTERM);
}
