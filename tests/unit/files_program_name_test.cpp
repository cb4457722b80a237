// The program's base name, which names the settings and image files.
#include <gtest/gtest.h>

#include <string>

#include "image/program_name.h"

namespace {

struct NameCase {
  std::string argv0;
  std::string want;
};

const NameCase kCases[] = {
    {"/usr/bin/vantiro", "vantiro"},
    {"vantiro", "vantiro"},
    {"./a.b.exe", "a.b"},
    {"/opt/station/vantiro.exe", "vantiro"},
    {"C:\\TOOLS\\FLEXW.EXE", "FLEXW"},
    {"C:FLEXW.EXE", "FLEXW"},
    {"build.d/prog", "prog"},  // a dot in a folder is no extension
    {"/opt/", ""},
    {"", ""},
    {"/x/" + std::string(300, 'n') + ".exe", std::string(255, 'n')},
};

TEST(ProgramName, KeepsOnlyTheBaseName) {
  for (const NameCase& c : kCases) {
    vantiro::image::set_file_name(c.argv0.c_str());
    EXPECT_EQ(std::string(vantiro::image::file_name), c.want) << c.argv0;
  }
}

}  // namespace
