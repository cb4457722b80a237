// links.h: whether a path may be followed to a file this station runs or trusts.
//
//   trusted_links  every symbolic link on the way to path, in its folders and at its end, followed as the
//                  kernel follows them, belongs to root or to this user; false with the first one that
//                  does not in *bad_link (or a chain of more than 40). A path that does not exist has no
//                  links to distrust: the open that follows says it is missing
//   read_owned_file  a station's own configuration file (its hooks, its trusted keys): a regular file of
//                  at most max bytes, reached only through trusted links, owned by root or this user and
//                  writable by no one else; *missing (and false) when it is not there, else false + *why
#pragma once
#include <string>

namespace vantiro::platform {

bool trusted_links(const std::string& path, std::string* bad_link);
bool read_owned_file(const std::string& path, size_t max, std::string* text, bool* missing, std::string* why);

}  // namespace vantiro::platform
