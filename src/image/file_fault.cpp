// file_fault.cpp: the pending file failure, and opening a file for a load.
//
// A load must never block or run away: a FIFO would wait for a writer for
// ever, /dev/zero would never end. So a file is opened only when stat calls
// it a regular file, with O_NONBLOCK, and fstat confirms it is the same kind
// of file that was opened.
#include "image/file_fault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantiro::image {

FileFault file_fault;

const char* file_reason(const FileFault& f) {
  if (f.code == FileCode::system) return std::strerror(f.err);
  return kFileText[static_cast<int>(f.code)];
}

void set_file_fault(const char* path, FileCode code, int err) {
  file_fault.code = code;
  file_fault.err = err;
  std::snprintf(file_fault.path, sizeof file_fault.path, "%s", path);
}

void clear_file_fault() { file_fault = FileFault{}; }

std::FILE* open_for_load(const char* name) {
  struct stat st;
  if (::stat(name, &st) != 0) {
    if (errno != ENOENT) set_file_fault(name, FileCode::system, errno);
    return nullptr;
  }
  // Looked at before the open, so that no device is even opened.
  if (!S_ISREG(st.st_mode)) {
    set_file_fault(name, FileCode::not_regular, 0);
    return nullptr;
  }
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    set_file_fault(name, FileCode::system, errno);
    return nullptr;
  }
  // The path may have been swapped for something else since the stat.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_file_fault(name, FileCode::not_regular, 0);
    return nullptr;
  }
  std::FILE* fp = ::fdopen(fd, "rb");
  if (!fp) {
    set_file_fault(name, FileCode::system, errno);
    ::close(fd);
  }
  return fp;
}

}  // namespace vantiro::image
