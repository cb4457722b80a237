// terminal.h: what the other real backends need from the terminal backend.
//
//   terminal_out_fd       the terminal's output fd (for the bell), -1 before terminal_open
//   terminal_in_fd        the terminal's input fd (for the console speaker), -1 before terminal_open
//   set_emergency_tone_fd a Linux VT whose speaker the crash and signal paths must silence, or -1
#pragma once

namespace vantiro::platform {

int terminal_out_fd();
int terminal_in_fd();
void set_emergency_tone_fd(int fd);

}  // namespace vantiro::platform
