// program_name.cpp: the program file's base name, which names the settings and image files.
//
// The path is split the way the station always has: an optional drive
// ("C:"), the directory up to the last '/' or '\', the name, and the
// extension from the last dot of what remains. Only the name is kept, so the
// files are looked for in the current directory, whatever the program's own.
#include "image/program_name.h"

#include <cctype>
#include <cstring>

namespace vantiro::image {

char file_name[256];

void set_file_name(const char* argv0) {
  const char* p = argv0 ? argv0 : "";
  if (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') p += 2;
  for (const char* q = p; *q; ++q)
    if (*q == '/' || *q == '\\') p = q + 1;
  const char* dot = std::strrchr(p, '.');
  size_t len = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
  if (len > sizeof file_name - 1) len = sizeof file_name - 1;
  std::memcpy(file_name, p, len);
  file_name[len] = 0;
}

void reset_file_name() { std::memset(file_name, 0, sizeof file_name); }

}  // namespace vantiro::image
