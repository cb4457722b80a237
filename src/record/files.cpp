// files.cpp: opening the record's files so that nothing planted in their place
// is followed, written or waited on.
//
// A FIFO would block a read for ever inside the claim, and a link planted in a
// shared folder would have the station write where its planter may not. So
// the path is looked at with lstat before anything is opened, a link is
// followed only under the kernel's rule for protected symlinks (it is this
// user's, or its owner also owns the file), the open itself never follows a
// link nor blocks, and fstat confirms the open file is the one looked at.
#include "record/files.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantiro::record {

FileRefusal resolve(const std::string& name, std::string* path, struct stat* st, bool* exists, int* err) {
  *path = name;
  *exists = false;
  *err = 0;
  if (::lstat(name.c_str(), st) != 0) {
    if (errno != ENOENT) *err = errno;
    return FileRefusal::none;
  }
  if (S_ISLNK(st->st_mode)) {
    const uid_t link_owner = st->st_uid;
    char real[PATH_MAX];
    // A link to nothing is not followed to make a file wherever it points.
    if (!::realpath(name.c_str(), real)) return FileRefusal::foreign_link;
    if (::lstat(real, st) != 0) {
      *err = errno;
      return FileRefusal::none;
    }
    if (link_owner != ::geteuid() && link_owner != st->st_uid) return FileRefusal::foreign_link;
    *path = real;
  }
  if (!S_ISREG(st->st_mode)) return FileRefusal::not_regular;
  *exists = true;
  return FileRefusal::none;
}

bool same_file(int fd, const std::string& path) {
  struct stat held {}, now {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
         held.st_ino == now.st_ino && held.st_dev == now.st_dev;
}

int open_file(const std::string& name, bool create, bool* created, bool* missing, std::string* err) {
  *created = false;
  *missing = false;
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A file made or swapped between the look and the open is looked at again, a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string path;
    struct stat st {};
    bool exists = false;
    int e = 0;
    const FileRefusal refused = resolve(name, &path, &st, &exists, &e);
    if (refused != FileRefusal::none || e != 0) {
      *err = name + ": " + (e ? std::strerror(e) : file_text[static_cast<int>(refused)]);
      return -1;
    }
    if (!exists && !create) {
      *missing = true;
      return -1;
    }
    const int fd = exists ? ::open(path.c_str(), kFlags) : ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      if ((exists && (errno == ENOENT || errno == ELOOP)) || (!exists && errno == EEXIST)) continue;
      *err = name + ": " + std::strerror(errno);
      return -1;
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
        (exists && (held.st_ino != st.st_ino || held.st_dev != st.st_dev))) {
      ::close(fd);
      continue;
    }
    *created = !exists;
    return fd;
  }
  *err = name + ": " + file_text[static_cast<int>(FileRefusal::changed)];
  return -1;
}

}  // namespace vantiro::record
