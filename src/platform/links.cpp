// links.cpp: a link another user planted is never followed to a hook or an order.
//
// The kernel's protected-symlink rule allows a link whose owner also owns the
// file it names, which is exactly the link and file another user plants
// together; so the rule here is stricter, as for a program run as this user.
#include "platform/links.h"

#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <deque>
#include <vector>

namespace vantiro::platform {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit on a path's links

void push_parts(const std::string& path, std::deque<std::string>* parts) {
  std::vector<std::string> got;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) got.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  for (auto it = got.rbegin(); it != got.rend(); ++it) parts->push_front(*it);
}

}  // namespace

bool trusted_links(const std::string& path, std::string* bad_link) {
  bad_link->clear();
  std::deque<std::string> parts;
  push_parts(path, &parts);
  std::string done = !path.empty() && path[0] == '/' ? "" : ".";
  int links = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      const size_t slash = done.rfind('/');
      done = slash == std::string::npos ? done + "/.." : done.substr(0, slash);
      continue;
    }
    const std::string next = done + "/" + part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || ++links > kMaxLinks) {
      *bad_link = next;
      return false;
    }
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) {
      done = next;
      continue;
    }
    target.resize(static_cast<size_t>(n));
    if (!target.empty() && target[0] == '/') done = "";
    push_parts(target, &parts);
  }
  return true;
}

// What such a file says is run or trusted as this station's user: another user who could
// write it, or swap it through a link, could make the station run anything.
bool read_owned_file(const std::string& path, size_t max, std::string* text, bool* missing, std::string* why) {
  FileRules rules;
  rules.max = max;
  rules.trusted_links = true;
  rules.owner = Owner::root_or_self;
  rules.others_write = false;
  WholeFault fault = WholeFault::none;
  const bool ok = read_whole_file(path, rules, text, &fault, why);
  *missing = fault == WholeFault::missing;
  return ok;
}

}  // namespace vantiro::platform
