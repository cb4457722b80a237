// headless.h: the station as a command line, for scripts and production lines.
//
// The command line is one table of commands: each entry names its word once,
// adds its own options to its CLI11 subcommand and hands back what runs it. A
// front end above cli (the gang) joins the table by an entry of its own that
// main passes in, so cli never includes it.
//
//   wants_headless  the first argument is a command word of the table (or of more), or starts with '-';
//                   a command word wins over an engineer word spelled the same
//   near_command    the command a mistyped word most likely meant
//   run             parses the arguments, runs one command of the table or of more, returns the exit
//                   code; the commands of cli need no terminal and never touch the screen
//   run_helper      a helper executable's main (helpers.h): parses the arguments as `vantiro NAME`
//                   would for that one command (its line of help from the table), and runs it
#pragma once

#include <functional>
#include <span>
#include <string>

namespace CLI {
class App;
}

namespace vantiro::cli {

// What runs a command once its arguments are parsed; it returns the exit code.
using Runner = std::function<int()>;

// define adds the command's options to its subcommand and returns what runs
// it, reading the values the options were parsed into. program is argv[0], for
// a command that starts the program again (the gang's workers).
// The exit codes a command can give, for its --help: a set of the rows of the exit-code table.
enum ExitRow : unsigned {
  kExitsDone = 1u << 0,        // 0
  kExitsDiffer = 1u << 1,      // 1
  kExitsUsage = 1u << 2,       // 2
  kExitsNotWritten = 1u << 3,  // 3
  kExitsRecord = 1u << 4,      // 4
  kExitsOrder = 1u << 5,       // 5
  kExitsSame = 1u << 6,        // 6
  kExitsTransfer = 1u << 7,    // 11..15
  kExitsInterrupt = 1u << 8,   // 130
  kExitsAll = (1u << 9) - 1,
  kExitsFile = kExitsDone | kExitsUsage | kExitsNotWritten,  // a command on files only
  kExitsRecordRead = kExitsFile | kExitsRecord,              // a command that reads the record
};

struct Command {
  const char* name;
  const char* help;  // one line for vantiro --help
  Runner (*define)(CLI::App* command, const char* program);
  unsigned exits = kExitsAll;  // the rows its --help shows; its define may put a footer of its own instead
};

// The rows of the exit-code table in exits, with its heading: a command's --help footer.
std::string exit_codes_text(unsigned exits);

bool wants_headless(int argc, char** argv, std::span<const Command> more = {});
// The command word of the table (or of more) within two edits of word (any case), nearest and first;
// nullptr when none is. Only command words are ever offered.
const char* near_command(const char* word, std::span<const Command> more = {});
int run(int argc, char** argv, std::span<const Command> more = {});
int run_helper(int argc, char** argv, const char* name, Runner (*define)(CLI::App* command, const char* program));

}  // namespace vantiro::cli
