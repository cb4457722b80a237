// file_fault.h: why a settings or image file could not be loaded or saved.
//
// A load or save that fails records its file and reason here; a front end
// shows that and clears it. The codes are the station's own refusals, plus
// one for what the system said (err holds its errno).
//
//   file_fault        the latest failure not yet cleared; code ok when none
//   file_reason       the text a front end shows for a fault: kFileText[code], or strerror(err)
//   set_file_fault    records one (the path is cut to the buffer)
//   clear_file_fault  back to none
//   open_for_load     the file to read, opened only if it is a regular file and
//                     without blocking; null when it cannot be read, with the
//                     reason recorded unless the file is simply missing
#pragma once
#include <iterator>
#include <cstdio>

namespace vantiro::image {

enum class FileCode : int {
  ok = 0,
  not_regular,    // a folder, FIFO, device or socket stands at the path, or behind its link
  link_refused,   // a link that belongs neither to this user nor to the file's owner
  system,         // the system refused: see err
};

constexpr const char* kFileText[] = {
    "",
    "not a regular file",
    "link owned by another user",
    nullptr,
};
static_assert(std::size(kFileText) == static_cast<size_t>(FileCode::system) + 1, "one text per file code");

struct FileFault {
  FileCode code = FileCode::ok;
  int err = 0;            // errno, for FileCode::system
  char path[300] = "";    // the name the station knows the file by
};

extern FileFault file_fault;

const char* file_reason(const FileFault& f);
void set_file_fault(const char* path, FileCode code, int err);
void clear_file_fault();
std::FILE* open_for_load(const char* name);

}  // namespace vantiro::image
