// real_backends.h: the backends main installs on a Linux PC.
//
//   terminal_open     ncursesw on the controlling terminal; false (and nothing changed) without a tty
//   terminal_console / terminal_keyboard   the terminal as screen and keyboard
//   monotonic_clock   CLOCK_MONOTONIC, blocking in poll() on the port and the keyboard
//   termios_port      POSIX termios serial port, VANTIRO_COM<n+1> or /dev/ttyS<n>
//   release_port_now  the open port out of its exclusive mode, from a signal handler
//   sound_from        the speaker a VANTIRO_SOUND setting names: auto, console, alsa, bell, off, wav:PATH
//
// Headless runs have no terminal and make no sound:
//   null_console / null_speaker   accept everything, show and sound nothing
//   interrupt_keyboard  no keys until SIGINT or SIGTERM, then Esc at every look, so a transfer
//                       stops at its next check; a second signal ends the process at once
//                       with kInterruptedExit, the port released. Installs the handlers on first call
//   interrupted         a signal has come since interrupt_keyboard was installed, held or not
//   hold_interrupts     true: the first signal's Esc waits (no key, no wake) until false, one
//                       that came before included; the second still ends the process at once.
//                       Returns whether a hold was on with a signal kept back by it
//   forget_interrupts   as if no signal had come (a worker between two jobs: a stop was its last
//                       job's); the hold off
//   kNeedsTerminal      what a full-screen front end says, on stderr, when terminal_open fails
#pragma once
#include <string>

#include "platform/devices.h"

namespace vantiro::platform {

// The exit code of a process a second interrupt ends at once (128 + SIGINT).
inline constexpr int kInterruptedExit = 130;

inline constexpr const char* kNeedsTerminal = "vantiro: needs an interactive terminal of at least 80x25\n";

bool terminal_open();
Console* terminal_console();
Keyboard* terminal_keyboard();
Clock* monotonic_clock();
SerialPort* termios_port();
// Async-signal-safe: the termios port open now, if any, leaves its exclusive
// mode, for a handler that ends the process (the terminal's restore on a
// crash or a fatal signal), so the port is free to the next program.
void release_port_now();
Speaker* sound_from(const std::string& setting);
Console* null_console();
Speaker* null_speaker();
Keyboard* interrupt_keyboard();
bool interrupted();
bool hold_interrupts(bool on);
void forget_interrupts();

}  // namespace vantiro::platform
