// atomic_file.cpp: write-beside, fsync, rename.
//
// The temporary file lives in the same folder as the target, because rename
// is atomic only within one file system. Its name is unique (mkstemp), so two
// stations in one folder never write into each other's temporary file; a
// crash can leave one behind, but never a damaged target.
#include "image/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdlib.h>
#include <cstdio>
#include <cstring>

#include "platform/fd_io.h"

namespace vantiro::image {

namespace {

// A new file gets the permissions a plain fopen would have given it; a
// replaced file keeps its own.
mode_t mode_for(const char* name) {
  struct stat st;
  if (::stat(name, &st) == 0) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Makes the rename itself durable; a folder that cannot be synced is no failure of the save.
void sync_folder(const char* name) {
  char dir[4096];
  const char* slash = std::strrchr(name, '/');
  if (!slash) {
    std::strcpy(dir, ".");
  } else {
    size_t len = static_cast<size_t>(slash - name);
    if (len == 0) len = 1;  // the root folder
    if (len >= sizeof dir) return;
    std::memcpy(dir, name, len);
    dir[len] = 0;
  }
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int atomic_write(const char* name, const char* data, int n) {
  // A settings file kept elsewhere behind a link stays linked: the new text
  // replaces the file the link points at, not the link itself.
  char resolved[PATH_MAX];
  struct stat lst;
  if (::lstat(name, &lst) == 0 && S_ISLNK(lst.st_mode) && ::realpath(name, resolved)) name = resolved;
  char tmp[4096];
  if (std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", name) >= static_cast<int>(sizeof tmp)) return -1;
  // A file the operator has made read-only stays as it is, just as it would
  // if it were opened for writing: the rename must not get round that.
  if (::access(name, F_OK) == 0 && ::access(name, W_OK) != 0) return -1;
  const mode_t mode = mode_for(name);
  int fd = ::mkstemp(tmp);
  if (fd < 0) return -1;
  // A file system without permissions (FAT on a stick) refuses fchmod; the
  // save goes on all the same, and the file gets that file system's own mode.
  static_cast<void>(::fchmod(fd, mode));
  bool ok = (n <= 0 || platform::write_all(fd, data, static_cast<size_t>(n))) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp, name) == 0) {
    sync_folder(name);
    return 0;
  }
  ::unlink(tmp);
  return -1;
}

}  // namespace vantiro::image
