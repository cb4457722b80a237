// program_name.h: the base name the settings and image files are named after.
#pragma once

namespace vantiro::shell {

extern char file_name[256];          // base name of the program file: no directory, no extension
void set_file_name(const char* argv0);  // keeps only the base name of argv0

}  // namespace vantiro::shell
