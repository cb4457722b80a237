// calibrate.h: vantiro calibrate, the smallest pacing a pager model takes safely.
//
//   define_calibrate   the command's entry: its options, and what runs it on the ports, the trace
//                      and the record the dispatcher set up (see the command's --help for its exit codes)
//   next_candidate     the search's next pacing between a pacing known to fail
//                      (fail, -1 for none) and one known to pass; -1 when they meet
//   with_margin        the value to use for the smallest passing pacing:
//                      pct percent more, at least 2 ms more, rounded up, at most start
//   port_of            the device a -p names ($C's for ""); "" with *code kExitUsage after saying why
#pragma once
#include <string>

#include "cli/headless.h"

namespace vantiro::cli {

Runner define_calibrate(CLI::App* command, Setup& setup);
int next_candidate(int fail, int pass);
int with_margin(int smallest, int pct, int start);
std::string port_of(const std::string& spec, int* code);

}  // namespace vantiro::cli
