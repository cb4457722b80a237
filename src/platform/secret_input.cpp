// secret_input.cpp: a line read from /dev/tty with the echo off.
//
// Signals are off while the line is read, so that Ctrl+C cannot leave the
// terminal without its echo: it is read as a byte and cancels.
#include "platform/secret_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd_io.h"

namespace vantiro::platform {

bool read_secret(const char* prompt, std::string* out, std::string* why) {
  out->clear();
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = "no terminal to ask on";
    return false;
  }
  termios old {};
  if (tcgetattr(fd, &old) != 0) {
    *why = std::string("terminal: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  termios raw = old;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  write_all(fd, prompt, std::strlen(prompt));
  tcsetattr(fd, TCSAFLUSH, &raw);
  bool ok = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == 3 || c == 4) {
      *why = "cancelled";
      break;
    }
    if (c == '\r' || c == '\n') {
      ok = true;
      break;
    }
    if (c == 0x7F || c == 8) {
      if (!out->empty()) out->pop_back();
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      *out += c;
    }
  }
  tcsetattr(fd, TCSAFLUSH, &old);
  write_all(fd, "\r\n", 2);
  ::close(fd);
  if (!ok) {
    for (char& c : *out) c = 0;
    out->clear();
  }
  return ok;
}

}  // namespace vantiro::platform
