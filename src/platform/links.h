// links.h: whether a path may be followed to a file this station runs or trusts.
//
//   trusted_links  every symbolic link on the way to path, in its folders and at its end, followed as the
//                  kernel follows them, belongs to root or to this user; false with the first one that
//                  does not in *bad_link (or a chain of more than 40). A path that does not exist has no
//                  links to distrust: the open that follows says it is missing
#pragma once
#include <string>

namespace vantiro::platform {

bool trusted_links(const std::string& path, std::string* bad_link);

}  // namespace vantiro::platform
