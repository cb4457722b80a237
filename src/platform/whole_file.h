// whole_file.h: "read a bounded regular file, then parse it": the one reader of a small whole file.
//
// Every file the station reads whole before parsing it (an order, a plan, an image it
// hashes, a token, a secret, its hooks and trusted keys) is read here: opened without
// blocking and without becoming the controlling terminal, looked at on the open file
// (so a swapped path is not trusted), refused when it is not a regular file or is
// larger than the caller's bound, and read to its end through short reads and EINTR.
//
//   FileRules      what the file must be besides that: reached only through links of root or
//                  this user; its owner (any, root or this user, this user only); nobody else
//                  may write it; nobody else may read or write it (a secret)
//   WholeFault     why a read failed, one text each in whole_fault_text (kSystem: strerror of err)
//   read_whole_file  the whole file in *text and true; else false, *fault, and *why as
//                  "path: reason" (reason the fault's text, or the system's, or the link refused)
#pragma once
#include <cstddef>
#include <iterator>
#include <string>

namespace vantiro::platform {

enum class Owner { any, root_or_self, self };

struct FileRules {
  size_t max = 0;               // bytes, at most
  bool trusted_links = false;   // every link on the way belongs to root or this user (platform/links.h)
  Owner owner = Owner::any;
  bool others_write = true;     // false: writable by its owner only
  bool others_read = true;      // false: no group or other bits at all
};

enum class WholeFault : int { none = 0, missing, foreign_link, not_regular, foreign_owner, others_write, others_read,
                              too_large, system };
inline constexpr const char* whole_fault_text[] = {
    "", "no such file", "a link of another user", "not a regular file", "belongs to another user",
    "others may write it", "others than its owner may read or change it (chmod 600 it)", "too large", "",
};
static_assert(std::size(whole_fault_text) == static_cast<size_t>(WholeFault::system) + 1, "one text per fault");

bool read_whole_file(const std::string& path, const FileRules& rules, std::string* text, WholeFault* fault,
                     std::string* why);

}  // namespace vantiro::platform
