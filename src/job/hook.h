// hook.h: a command the line's other systems are told through, run after a
// stored PASS or FAIL: a label printer, an MES.
//
// The command is an argv, run as it is and never through a shell (a user who
// wants one names it: ["sh", "-c", "..."]). It gets the record row as one JSON
// object on stdin and VANTIRO_* variables for the common fields; it runs in a
// session of its own with no terminal (stdin a pipe, stdout /dev/null, stderr
// kept) and is killed with its whole process group at the deadline. Whatever
// it does, it changes nothing of the transfer: its outcome is only reported.
//
//   HookCode / hook_code_text   how the hook ended
//   run_hook        runs argv with input on stdin and env added to the environment;
//                   returns within about deadline_ms however the command behaves
//   hook_env        the VANTIRO_* variables of a record row
//   hook_input      the row as the JSON object record list --json shows
//   parse_hook      a hook given as text (VANTIRO_HOOK_PASS, --hook-pass): a JSON array
//                   of strings, or words split at blanks without any quoting
//   hook_report     "hook: timeout after 10 s", "hook: exit 3: no paper"; "" after a success
//                   (who names the hook: "admit: timeout after 5 s")
//   station_hook    the command this station maps a hook's name to: the first of files (the folder's
//                   vantiro-hooks, then /etc/vantiro/hooks) that maps it; false + *why when none does
//                   ("hook 'label' is not configured on this station") or a file is not to be trusted
//   hook_for        the command for a row's result: the station's command for the order's pass or fail
//                   hook name, else the context's VANTIRO_HOOK_PASS / VANTIRO_HOOK_FAIL; *argv empty when
//                   there is none; false, with *why, when the order's cannot be run
//   run_row_hook    runs it for a stored row and keeps the outcome in the row: hook_status
//                   the exit status, or -1 when it did not end by itself; hook_text the first
//                   line of its stderr, or why it failed. A row the record cannot update only
//                   loses that note: the transfer is not touched either way
//   hook_words      what a row keeps of a hook's end: its first stderr line when it exited,
//                   else the report without its "hook: "
//
// An order in the record only names its hooks: whoever can write the record
// must not be able to make every station run a command. Each station maps a
// name to a command in its own files, which read_owned_file checks: a regular
// file of root or this user that no one else may write. A line of them is
// "NAME = COMMAND", the command as parse_hook takes it; '#' starts a comment line.
//
// The admit gate is the one hook that steers: it runs before a write's data,
// and anything but exit 0 (a timeout, a program that cannot start) refuses
// the pager. Gate is what a write needs of it; job::run runs it.
#pragma once
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "record/record.h"

namespace vantiro::job {

enum HookCode : int {
  kHookOk = 0,       // exit status 0
  kHookFailed,       // another exit status
  kHookSignalled,    // ended by a signal
  kHookTimeout,      // still running at the deadline: killed with its process group
  kHookNotStarted,   // no such program, or it could not be run (first_line says why)
};
inline constexpr const char* hook_code_text[] = {"done", "failed", "killed by a signal", "timeout", "not started"};
static_assert(std::size(hook_code_text) == kHookNotStarted + 1, "one text per hook code");

constexpr int kHookDeadlineMs = 10000;
inline constexpr const char* kHooksFile = "vantiro-hooks";             // in the station's folder
inline constexpr const char* kSystemHooksFile = "/etc/vantiro/hooks";
constexpr size_t kMaxHooksBytes = 64 * 1024;
constexpr int kAdmitDeadlineMs = 5000;
constexpr int kAdmitDeadlineMaxMs = 60000;  // well inside a claim's lease, which the gate renews

struct Gate {
  std::vector<std::string> argv;           // empty: no gate
  int deadline_ms = kAdmitDeadlineMs;
  std::string order, operator_name;        // what the gate is told of the run
  std::string search_path;                 // PATH, where its program is looked for
};

struct HookResult {
  HookCode code = kHookNotStarted;
  int status = -1;           // exit status; the signal number for kHookSignalled; -1 otherwise
  std::string first_line;    // the first line of its stderr (at most 200 bytes), or why it did not start
  long long ms = 0;          // how long it ran
};

using HookEnv = std::vector<std::pair<std::string, std::string>>;

// search_path: where a program named without a '/' is looked for (the context's PATH); "" the system's.
HookResult run_hook(const std::vector<std::string>& argv, const std::string& input, const HookEnv& env,
                    int deadline_ms = kHookDeadlineMs, const std::string& search_path = {});
HookEnv hook_env(const record::Entry& e);
std::string hook_input(const record::Entry& e);
bool parse_hook(const std::string& text, std::vector<std::string>* argv);
std::string hook_report(const HookResult& r, int deadline_ms = kHookDeadlineMs, const char* who = "hook");
std::string hook_words(const HookResult& r, int deadline_ms);
bool station_hook(const std::string& name, std::vector<std::string>* argv, std::string* why,
                  const std::vector<std::string>& files = {kHooksFile, kSystemHooksFile});
bool hook_for(const std::string& order_pass, const std::string& order_fail, const platform::Context& context,
              const record::Entry& row, std::vector<std::string>* argv, std::string* why);
HookResult run_row_hook(const std::vector<std::string>& argv, const record::Entry& row,
                        int deadline_ms = kHookDeadlineMs, const std::string& search_path = {});

}  // namespace vantiro::job
