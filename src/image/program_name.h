// program_name.h: the base name the settings and image files are named after.
//
//   file_name          base name of the program file: no directory, no extension ("" until set)
//   set_file_name      keeps only the base name of argv0
//   reset_file_name    back to "" (tests)
#pragma once

namespace vantiro::image {

extern char file_name[256];
void set_file_name(const char* argv0);
void reset_file_name();

}  // namespace vantiro::image
