// whole_file.cpp: one small file read whole, by the caller's rules.
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/links.h"

namespace vantiro::platform {

namespace {

WholeFault judge(const struct stat& st, const FileRules& rules) {
  if (!S_ISREG(st.st_mode)) return WholeFault::not_regular;
  if (rules.owner == Owner::self && st.st_uid != ::geteuid()) return WholeFault::foreign_owner;
  if (rules.owner == Owner::root_or_self && st.st_uid != 0 && st.st_uid != ::geteuid()) return WholeFault::foreign_owner;
  if (!rules.others_read && (st.st_mode & 077) != 0) return WholeFault::others_read;
  if (!rules.others_write && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return WholeFault::others_write;
  if (static_cast<unsigned long long>(st.st_size) > rules.max) return WholeFault::too_large;
  return WholeFault::none;
}

}  // namespace

bool read_whole_file(const std::string& path, const FileRules& rules, std::string* text, WholeFault* fault,
                     std::string* why) {
  text->clear();
  auto fail = [&](WholeFault f, int err, const std::string& reason = "") {
    *fault = f;
    *why = path + ": " + (!reason.empty() ? reason : f == WholeFault::system ? std::strerror(err)
                                                                              : whole_fault_text[static_cast<int>(f)]);
    return false;
  };
  if (std::string link; rules.trusted_links && !trusted_links(path, &link))
    return fail(WholeFault::foreign_link, 0, link + " is a link of another user");
  // Looked at before the open too, so that no device is even opened.
  if (struct stat before {}; ::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
    return fail(WholeFault::not_regular, 0);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    return err == ENOENT ? fail(WholeFault::missing, err) : fail(WholeFault::system, err);
  }
  struct stat st {};
  WholeFault f = ::fstat(fd, &st) != 0 ? WholeFault::system : judge(st, rules);
  int err = f == WholeFault::system ? errno : 0;
  char buf[4096];
  while (f == WholeFault::none) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      f = WholeFault::system;
    }
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > rules.max) f = WholeFault::too_large;  // it grew while being read
  }
  ::close(fd);
  if (f == WholeFault::none) {
    *fault = f;
    return true;
  }
  text->clear();
  return fail(f, err);
}

}  // namespace vantiro::platform
