// atomic_file.h: replace a small file in one step, so a crash never leaves half of it.
//
//   atomic_write  writes n bytes to a fresh file beside name, syncs it and
//                 renames it over name; on any failure the temporary file is
//                 removed and name is left exactly as it was. 0 = replaced, -1 = not.
#pragma once

namespace vantiro::image {

int atomic_write(const char* name, const char* data, int n);

}  // namespace vantiro::image
