// secret_input.h: a secret (a supervisor PIN) typed on the controlling
// terminal, never echoed.
//
//   read_secret   prompts on /dev/tty and reads one line with echo off and
//                 signals off (Ctrl+C and Ctrl+D cancel, Backspace deletes);
//                 the terminal's modes are put back however it ends. false,
//                 with *why, when there is no terminal or the input was cancelled
#pragma once
#include <string>

namespace vantiro::platform {

bool read_secret(const char* prompt, std::string* out, std::string* why);

}  // namespace vantiro::platform
