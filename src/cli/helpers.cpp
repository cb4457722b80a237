// helpers.cpp: finding and starting a command's own executable.
//
// The helper is looked for only beside the running binary as the kernel names
// it (/proc/self/exe), never on PATH or where argv[0] or the environment
// point: what runs is always the package's own file.
#include "cli/helpers.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/progress.h"

#ifndef VANTIRO_HELPER_FROM_BIN
#define VANTIRO_HELPER_FROM_BIN "../libexec/vantiro"
#endif

namespace vantiro::cli {

namespace {

// The running binary's folder; "" when the kernel cannot say.
std::string own_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::string helper_path(const std::string& name, std::string* looked) {
  const std::string dir = own_dir();
  const std::string file = kHelperPrefix + name;
  looked->clear();
  if (dir.empty()) {
    *looked = "(the running binary's folder is unknown)";
    return "";
  }
  for (const std::string& where : {dir + "/" + VANTIRO_HELPER_FROM_BIN, dir}) {
    const std::string path = where + "/" + file;
    if (access(path.c_str(), X_OK) == 0) return path;
    *looked += (looked->empty() ? "" : ", ") + where;
  }
  return "";
}

int exec_helper(const std::string& name, char* const argv[]) {
  std::string looked;
  const std::string path = helper_path(name, &looked);
  if (path.empty()) {
    diag(name + " needs " + kHelperPrefix + name + ", found in none of " + looked);
    return kExitUsage;
  }
  execv(path.c_str(), argv);
  diag(path + ": " + std::strerror(errno));
  return kExitUsage;
}

}  // namespace vantiro::cli
