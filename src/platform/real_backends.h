// real_backends.h: the backends main installs on a Linux PC.
//
//   terminal_open     ncursesw on the controlling terminal; false (and nothing changed) without a tty
//   terminal_console / terminal_keyboard   the terminal as screen and keyboard
//   monotonic_clock   CLOCK_MONOTONIC, blocking in poll() on the port and the keyboard
//   termios_port      POSIX termios serial port, VANTIRO_COM<n+1> or /dev/ttyS<n>
//   sound_from_env    VANTIRO_SOUND: auto, console, alsa, bell, off, wav:PATH
#pragma once
#include "platform/devices.h"

namespace vantiro::platform {

bool terminal_open();
Console* terminal_console();
Keyboard* terminal_keyboard();
Clock* monotonic_clock();
SerialPort* termios_port();
Speaker* sound_from_env();

}  // namespace vantiro::platform
