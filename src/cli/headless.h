// headless.h: the station as a command line, for scripts and production lines.
//
// The command line is one table of commands: each entry names its word once,
// adds its own options to its CLI11 subcommand, hands back what runs it, and
// declares the set-up it needs (git's habit): the dispatcher does that set-up
// once, after the words are parsed and before the command runs, so no command
// installs a port, opens a trace or picks the record itself. A front end above
// cli (the gang) joins the table by an entry of its own that main passes in,
// so cli never includes it.
//
//   wants_headless  the first argument is a command word of the table (or of more), or starts with '-';
//                   a command word wins over an engineer word spelled the same
//   near_command    the command a mistyped word most likely meant
//   run             parses the arguments, does the set-up the command declares, runs it, returns the
//                   exit code; the commands of cli need no terminal and never touch the screen
//   run_helper      a helper executable's main (helpers.h): parses the arguments as `vantiro NAME`
//                   would for that one command (its line of help from the table), sets it up, runs it
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "link/line.h"
#include "platform/context.h"

namespace CLI {
class App;
}

namespace vantiro::job {
class LiveWriters;
}  // namespace vantiro::job

namespace vantiro::cli {

// What runs a command once its arguments are parsed and its set-up is done; it returns the exit code.
using Runner = std::function<int()>;

// The set-up a command declares. kLine and kTrace install the headless
// backends (no screen, no sound, a keyboard that only reports an interrupt)
// on the real port, traced when a trace is asked for; kLine also names the
// line's device from -p (else $C) and its pacing from -d.
enum Need : unsigned {
  kNeedNothing = 0,
  kNeedTrace = 1u << 0,   // the port, traced to --trace (else the context's trace); exit 3 when it can't be
  kNeedLine = 1u << 1,    // kNeedTrace, and the line -p and -d name; exit 2 for a port that can't be named
  kNeedRecord = 1u << 2,  // the record the context names, selected (never connected: that waits for a call)
};

// The line's words as parsed; the options of add_link fill it.
struct LineWords {
  std::string port;   // -p: path, COM1..COM9 or usb:VID:PID[:SERIAL]; "" = $C
  int delay = -1;     // -d: pacing unit; -1 = $D
  std::string trace;  // --trace FILE; "" = the context's
};

// One run of the command line: the context main read, the words, and what
// the dispatcher set up. A Runner keeps a reference to it; it outlives the run.
struct Setup {
  platform::Context context;
  LineWords words;
  link::Line line;     // kNeedLine: the port number, device, pacing; the whole verify
  std::string device;  // kNeedLine: the device the line opens, as a failed result names it
  std::string trace;   // kNeedTrace: the trace file in use, "" none
  std::shared_ptr<job::LiveWriters> live;  // the live rows' writer, from the first write to the command's end
};

// define adds the command's options to its subcommand and returns what runs
// it, reading the values the options were parsed into and what setup holds.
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
  kExitsAdmit = 1u << 9,       // 7
  kExitsOutbox = 1u << 10,     // 8
  kExitsUntrusted = 1u << 11,  // 9
  kExitsAll = (1u << 12) - 1,
  kExitsFile = kExitsDone | kExitsUsage | kExitsNotWritten,  // a command on files only
  kExitsRecordRead = kExitsFile | kExitsRecord,              // a command that reads the record
};

struct Command {
  const char* name;
  const char* help;  // one line for vantiro --help
  Runner (*define)(CLI::App* command, Setup& setup);
  unsigned needs = kNeedNothing;  // Need bits
  unsigned exits = kExitsAll;     // the rows its --help shows; its define may put a footer of its own instead
};

// The rows of the exit-code table in exits, with its heading: a command's --help footer.
std::string exit_codes_text(unsigned exits);

bool wants_headless(int argc, char** argv, std::span<const Command> more = {});
// The command word of the table (or of more) within two edits of word (any case), nearest and first;
// nullptr when none is. Only command words are ever offered.
const char* near_command(const char* word, std::span<const Command> more = {});
int run(int argc, char** argv, const platform::Context& context, std::span<const Command> more = {});
int run_helper(int argc, char** argv, const platform::Context& context, const char* name,
               Runner (*define)(CLI::App* command, Setup& setup), unsigned needs = kNeedNothing);

}  // namespace vantiro::cli
