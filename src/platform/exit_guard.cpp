// exit_guard.cpp: the one temporary file a save may have open, and the signals that would kill a write.
#include "platform/exit_guard.h"
#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace vantiro::platform {

namespace {

// Read by signal handlers: the path is complete before `held` says so.
char held_path[4096];
volatile sig_atomic_t held = 0;

}  // namespace

// Looked at on every call, so a front end that put a signal back is still
// covered; a handler of its own is left alone.
void ignore_write_signals() {
  ignore_signals({SIGXFSZ, SIGPIPE}, Take::if_default);
}

void hold_temp_file(const char* path) {
  held = 0;
  const size_t n = std::strlen(path);
  if (n >= sizeof held_path) return;
  std::memcpy(held_path, path, n + 1);
  held = 1;
}

void release_temp_file() { held = 0; }

void remove_temp_file() {
  if (!held) return;
  held = 0;
  unlink(held_path);
}

}  // namespace vantiro::platform
