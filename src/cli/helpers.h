// helpers.h: commands whose code is an executable of its own.
//
// A command that needs a heavy library (the line view's HTTP server and its
// TLS) is built as vantiro-NAME, so the station's executable, and each pager
// cycle it runs, never loads that library. `vantiro NAME ...` execs the
// helper the way git runs its own, in the same process, with the same
// arguments and the station's argv[0], so the helper names its files as the
// station does.
//
//   helper_path   the helper vantiro-NAME: in the package's libexec folder beside the running
//                 binary's, else next to the binary (the build tree); "" when neither holds one,
//                 with the places looked in *looked
//   exec_helper   replaces this process by vantiro-NAME run with argv (argv[0] the station's own);
//                 returns only when that failed, after saying why on stderr: kExitUsage
#pragma once
#include <string>

namespace vantiro::cli {

constexpr const char* kHelperPrefix = "vantiro-";

std::string helper_path(const std::string& name, std::string* looked);
int exec_helper(const std::string& name, char* const argv[]);

}  // namespace vantiro::cli
