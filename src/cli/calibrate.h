// calibrate.h: vantiro calibrate, the smallest pacing a pager model takes safely.
//
//   define_calibrate   the command's entry: its options, and what runs it on the ports, the trace
//                      and the record the dispatcher set up (see the command's --help for its exit codes)
//   next_candidate     the search's next pacing between a pacing known to fail
//                      (fail, -1 for none) and one known to pass; -1 when they meet
//   with_margin        the value to use for the smallest passing pacing:
//                      pct percent more, at least 2 ms more, rounded up, at most start
//   search             the smallest pacing from start down that passes cycles write-and-verify
//                      cycles in a row: one cycle at each candidate on the way, cycles more in a
//                      row only at the one found (none more when cycles is 1), and on a failed confirmation the search goes on above
//                      it. run(pacing, n, restore_at) runs up to n cycles at pacing, stopping at the
//                      first that fails, after which it writes the pager back at restore_at (the
//                      smallest pacing still taken as good); it returns the cycles that passed, or
//                      -1 to end the search (an interrupt, a pager not written back): then -1
//   port_of            the device a -p names ($C's for ""); "" with *code kExitUsage after saying why
#pragma once
#include <functional>
#include <string>

#include "cli/headless.h"

namespace vantiro::cli {

Runner define_calibrate(CLI::App* command, Setup& setup);
int next_candidate(int fail, int pass);
int with_margin(int smallest, int pct, int start);
int search(int start, int cycles, const std::function<int(int pacing, int n, int restore_at)>& run);
std::string port_of(const std::string& spec, int* code);

}  // namespace vantiro::cli
