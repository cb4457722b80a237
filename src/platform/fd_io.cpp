/*
 * Repeats write until nothing is left or a real error stops it.
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace vantiro::platform {

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After 3 of 10 bytes, the next write sends 7 from offset 3.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace vantiro::platform
