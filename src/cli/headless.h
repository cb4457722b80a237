// headless.h: the station as a command line, for scripts and production lines.
//
//   wants_headless  the first argument is a command word or starts with '-'; a command
//                   word wins over an engineer word spelled the same
//   run             parses the arguments, runs one command, returns the exit code;
//                   needs no terminal and never touches the screen
#pragma once

namespace vantiro::cli {

bool wants_headless(int argc, char** argv);
int run(int argc, char** argv);

}  // namespace vantiro::cli
