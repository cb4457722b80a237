// temp_dir.h: each file test runs in a fresh folder of its own.
#pragma once
#include <string>

namespace vantiro::testing {

class TempDir {
 public:
  TempDir();                              // creates the folder and makes it the current directory
  ~TempDir();                             // back to the old directory, folder removed
  const std::string& path() const { return path_; }
  std::string read(const char* name) const;            // whole file, "" when missing
  void write(const char* name, const std::string& text) const;
  bool exists(const char* name) const;

 private:
  std::string path_;
  std::string old_cwd_;
};

}  // namespace vantiro::testing
