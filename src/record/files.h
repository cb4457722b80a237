// files.h: the record's own files, the database and the spool, opened as
// image files are: regular files only, never blocking, and through a link
// only when the link is this user's or its owner also owns the file.
//
//   resolve     the path to open for name: name itself, or the file behind an allowed link;
//               *exists false when nothing is there yet; false + *why (file_text) when refused
//   open_file   opens name read-write without blocking (create: made when missing, *created);
//               -1 with *missing when absent and not create, else -1 + *err;
//               checks again on the open file that it is the regular file resolved
//   same_file   the open fd is still the regular file path names (through a link already allowed)
#pragma once
#include <iterator>
#include <sys/stat.h>

#include <string>

namespace vantiro::record {

enum class FileRefusal : int { none = 0, not_regular, foreign_link, changed };
inline constexpr const char* file_text[] = {"", "not a regular file", "a link of another user, not followed",
                                            "changed while being opened"};
static_assert(std::size(file_text) == static_cast<size_t>(FileRefusal::changed) + 1, "one text per refusal");

FileRefusal resolve(const std::string& name, std::string* path, struct stat* st, bool* exists, int* err);
int open_file(const std::string& name, bool create, bool* created, bool* missing, std::string* err);
bool same_file(int fd, const std::string& path);

}  // namespace vantiro::record
