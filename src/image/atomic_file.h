// atomic_file.h: replace a small file in one step, so a crash never leaves half of it.
//
//   save_file     writes n bytes to a fresh file beside name, syncs it and
//                 renames it over name; on any failure the temporary file is
//                 removed and name is left exactly as it was. Replaces only a
//                 regular file or creates a missing one; follows a link only
//                 to a regular file, and only a link of this user or of the
//                 file's owner. The new file keeps the old one's owner, group
//                 and mode. The code says why not; err is the errno for FileCode::system.
//   atomic_write  save_file, with a failure recorded in file_fault. 0 = replaced, -1 = not.
//   sync_folder   fsyncs the folder holding name, so a rename, creation or removal there is durable;
//                 a folder that cannot be synced is let be
#pragma once
#include "image/file_fault.h"

namespace vantiro::image {

FileCode save_file(const char* name, const char* data, int n, int* err);
int atomic_write(const char* name, const char* data, int n);
void sync_folder(const char* name);

}  // namespace vantiro::image
