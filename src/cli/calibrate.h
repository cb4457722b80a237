// calibrate.h: vantiro calibrate, the smallest pacing a pager model takes safely.
//
//   calibrate_command  parses its own arguments (argv[0] is "calibrate") and
//                      runs; returns the exit code (see the command's --help)
//   next_candidate     the search's next pacing between a pacing known to fail
//                      (fail, -1 for none) and one known to pass; -1 when they meet
//   with_margin        the value to use for the smallest passing pacing:
//                      pct percent more, at least 2 ms more, rounded up, at most start
#pragma once

namespace vantiro::cli {

int calibrate_command(int argc, char** argv);
int next_candidate(int fail, int pass);
int with_margin(int smallest, int pct, int start);

}  // namespace vantiro::cli
