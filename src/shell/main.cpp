#include <cstdio>

#include "platform/real_backends.h"
#include "shell/station.h"

int main(int argc, char** argv) {
  using namespace vantiro::platform;
  if (!terminal_open()) {
    std::fputs("vantiro: needs an interactive terminal of at least 80x25\n", stderr);
    return 2;
  }
  install(terminal_console(), terminal_keyboard(), monotonic_clock(), termios_port(), sound_from_env());
  vantiro::shell::run(argc, argv);
}
