/*
 * Gives a test its own working folder: construction creates and enters it, destruction returns to
 * the old directory and then deletes the tree. The file helpers use the stored absolute path, so a
 * later chdir doesn't affect them.
 */
#include "temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantiro::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/vantiro-test-XXXXXX";
  path_ = mkdtemp(tmpl);
  char buf[4096];
  old_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
  if (chdir(path_.c_str()) != 0) std::abort();
}

TempDir::~TempDir() {
  if (chdir(old_cwd_.c_str()) != 0) {
  }
  // With an error_code, a failed removal is reported here rather than thrown out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::read(const char* name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void TempDir::write(const char* name, const std::string& text) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary);
  out << text;
}

bool TempDir::exists(const char* name) const { return std::filesystem::exists(path_ + "/" + name); }

}  // namespace vantiro::testing
