// signals.cpp: sigaction and the signal masks, for every caller.
#include "platform/signals.h"

#include <pthread.h>
#include <unistd.h>

namespace vantiro::platform {

namespace {

bool allowed(int sig, Take take) {
  if (take == Take::any) return true;
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return false;
  return take == Take::if_default ? old.sa_handler == SIG_DFL : old.sa_handler != SIG_IGN;
}

void set(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void take_signals(std::initializer_list<int> sigs, void (*handler)(int), int flags, Take take) {
  for (int sig : sigs)
    if (allowed(sig, take)) set(sig, handler, flags);
}

void ignore_signals(std::initializer_list<int> sigs, Take take) {
  for (int sig : sigs)
    if (allowed(sig, take)) set(sig, SIG_IGN, 0);
}

void die_by_signal(int sig) {
  set(sig, SIG_DFL, 0);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal whose default is not to end the process
}

void exec_signals(std::initializer_list<int> ignored) {
  for (int sig = 1; sig < NSIG; ++sig) {
    bool keep = false;
    for (int i : ignored) keep = keep || i == sig;
    if (sig != SIGKILL && sig != SIGSTOP) set(sig, keep ? SIG_IGN : SIG_DFL, 0);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

sigset_t block_signals(std::initializer_list<int> sigs, sigset_t* before) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : sigs) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, before);
  return set;
}

void restore_mask(const sigset_t& before) { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

}  // namespace vantiro::platform
