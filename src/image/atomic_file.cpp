// atomic_file.cpp: write-beside, fsync, rename.
//
// The temporary file lives in the same folder as the target, because rename
// is atomic only within one file system. Its name is unique (mkstemp), so two
// stations in one folder never write into each other's temporary file. The
// way out on a signal removes it; only a kill that cannot be caught leaves
// one behind, and never a damaged target.
#include "image/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdlib.h>
#include <cstdio>
#include <cstring>

#include "platform/exit_guard.h"
#include "platform/fd_io.h"

namespace vantiro::image {

namespace {

// A new file gets the permissions a plain fopen would have given it; a
// replaced file keeps its own.
mode_t mode_for(const struct stat* old) {
  if (old) return old->st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Finds the file a save may replace: the path itself when it is a regular
// file or missing, or the regular file behind a link the operator may follow
// (the kernel's rule for protected symlinks: the link is this user's, or its
// owner also owns the file). target gets the path to rename over, old that
// file's status (old_exists false for a file still to be created).
FileCode resolve_target(const char* name, char* target, size_t size, struct stat* old, bool* old_exists, int* err) {
  *old_exists = false;
  const char* path = name;
  char resolved[PATH_MAX];
  struct stat lst;
  if (::lstat(name, &lst) != 0) {
    if (errno != ENOENT) {
      *err = errno;
      return FileCode::system;
    }
  } else {
    if (S_ISLNK(lst.st_mode)) {
      // A link to nothing is not followed to create a file wherever it points.
      if (!::realpath(name, resolved)) {
        *err = errno;
        return FileCode::system;
      }
      // The resolved path is the one renamed over, so the checks below hold
      // for the very file replaced, even if the link has moved on meanwhile.
      const uid_t link_owner = lst.st_uid;
      if (::lstat(resolved, &lst) != 0 || S_ISLNK(lst.st_mode)) return FileCode::link_refused;
      if (S_ISREG(lst.st_mode) && link_owner != ::geteuid() && link_owner != lst.st_uid)
        return FileCode::link_refused;
      path = resolved;
    }
    if (!S_ISREG(lst.st_mode)) return FileCode::not_regular;
    *old = lst;
    *old_exists = true;
  }
  if (std::strlen(path) >= size) {
    *err = ENAMETOOLONG;
    return FileCode::system;
  }
  std::strcpy(target, path);
  return FileCode::ok;
}

// The replacement belongs to whoever owned the old file, so a save by root
// in an operator's folder leaves the operator's file the operator's. Where
// that is not allowed (another user's file, a file system without owners)
// the group alone is tried, then the save goes on as the running user's.
void keep_owner(int fd, const struct stat& old) {
  if (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) return;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
  // Failing this too leaves the file the running user's, as a plain fopen would.
  static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
}

}  // namespace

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

FileCode save_file(const char* name, const char* data, int n, int* err) {
  *err = 0;
  platform::ignore_write_signals();
  char target[4096];
  struct stat old;
  bool old_exists;
  const FileCode code = resolve_target(name, target, sizeof target - 8, &old, &old_exists, err);
  if (code != FileCode::ok) return code;
  char tmp[4096];
  std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", target);
  // A file the operator has made read-only stays as it is, just as it would
  // if it were opened for writing: the rename must not get round that.
  if (old_exists && ::access(target, W_OK) != 0) {
    *err = errno;
    return FileCode::system;
  }
  const mode_t mode = mode_for(old_exists ? &old : nullptr);
  int fd = ::mkstemp(tmp);
  if (fd < 0) {
    *err = errno;
    return FileCode::system;
  }
  platform::hold_temp_file(tmp);
  if (old_exists) keep_owner(fd, old);
  // A file system without permissions (FAT on a stick) refuses fchmod; the
  // save goes on all the same, and the file gets that file system's own mode.
  // After the chown, which may clear set-id bits.
  static_cast<void>(::fchmod(fd, mode));
  bool ok = (n <= 0 || platform::write_all(fd, data, static_cast<size_t>(n))) && ::fsync(fd) == 0;
  if (!ok) *err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    *err = errno;
  }
  if (ok && ::rename(tmp, target) == 0) {
    platform::release_temp_file();
    sync_folder(target);
    return FileCode::ok;
  }
  if (ok) *err = errno;
  ::unlink(tmp);
  platform::release_temp_file();
  return FileCode::system;
}

int atomic_write(const char* name, const char* data, int n) {
  int err = 0;
  const FileCode code = save_file(name, data, n, &err);
  if (code == FileCode::ok) return 0;
  set_file_fault(name, code, err);
  return -1;
}

}  // namespace vantiro::image
