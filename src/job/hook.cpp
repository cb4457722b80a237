// hook.cpp: running one hook to its deadline.
//
// The parent never blocks on the hook: stdin is fed and stderr read through
// non-blocking pipes under poll(), and the hook's end is seen through a pidfd
// (or, on a kernel without one, by polling waitpid between short waits). At
// the deadline the hook's whole session is killed, so a shell's children go
// with it. SIGPIPE is held back while stdin is fed: a hook that exits without
// reading must not kill the station.
#include "job/hook.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "job/order.h"
#include "platform/links.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "record/entry_json.h"
#include "record/orders.h"

// The station's own environment, which run_hook copies and edits for the hook.
extern char** environ;

namespace vantiro::job {

namespace {

std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Tested before a chunk is appended, so the text can pass it by almost one 1024-byte buffer: 4095
// + 1024 = 5119 bytes at most.
constexpr size_t kStderrKept = 4096;
constexpr size_t kLineMax = 200;

// The monotonic clock keeps a change of the wall clock from stretching or cutting a deadline. 2 s
// and 500000000 ns give 2500.
long long mono_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// The program as execve needs it: a name with a '/' as it is, else the first match on PATH.
bool find_program(const std::string& name, const std::string& search_path, std::string* path) {
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    *path = name;
    return true;
  }
  const std::string dirs = !search_path.empty() ? search_path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
    if (runnable(dir + "/" + name)) {
      *path = dir + "/" + name;
      return true;
    }
    at = end + 1;
  }
  return false;
}

std::string clean_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kLineMax) line.resize(kLineMax);
  return platform::printable(line);
}

// Owns one descriptor and closes it on every way out of run_hook. It must not be copied, since
// both copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd* r, Fd* w) {
  int p[2];
  // Close-on-exec is what makes the exec pipe report a good execve: the child's write end vanishes
  // with it.
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  r->fd = p[0];
  w->fd = p[1];
  return true;
}

HookResult not_started(const std::string& why) {
  HookResult r;
  r.code = kHookNotStarted;
  r.first_line = why;
  return r;
}

}  // namespace

HookResult run_hook(const std::vector<std::string>& argv, const std::string& input, const HookEnv& env,
                    int deadline_ms, const std::string& search_path) {
  const long long start = mono_ms();
  if (argv.empty() || argv[0].empty()) return not_started("no command");
  std::string program;
  if (!find_program(argv[0], search_path, &program)) return not_started(argv[0] + ": no such program");
  // Run as this station's user, a hook must not be a link another user planted.
  if (std::string link; !platform::trusted_links(program, &link))
    return not_started(argv[0] + ": " + platform::printable(link) + " is a link of another user");

  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // No secret of the station reaches a hook: the supervisor PIN of a script, the server's password.
    if (name == "VANTIRO_PIN" || name == "VANTIRO_KEY_PASSPHRASE" || name == "PGPASSWORD") continue;
    if (name == "VANTIRO_RECORD" && holds_password(entry.substr(name.size() + 1))) continue;
    bool replaced = false;
    for (const auto& [k, v] : env) replaced = replaced || k == name;
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    std::string value = v;
    for (char& c : value)
      if (c == '\0') c = '?';
    env_text.push_back(k + "=" + value);
  }
  std::vector<char*> envp, args;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text = argv;
  for (std::string& s : arg_text) args.push_back(s.data());
  args.push_back(nullptr);

  Fd in_r, in_w, err_r, err_w, exec_r, exec_w, null_fd;
  null_fd.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd.fd < 0 || !make_pipe(&in_r, &in_w) || !make_pipe(&err_r, &err_w) || !make_pipe(&exec_r, &exec_w))
    return not_started(std::string("pipe: ") + std::strerror(errno));

  const pid_t pid = fork();
  if (pid < 0) return not_started(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    setsid();
    dup2(in_r.fd, 0);
    dup2(null_fd.fd, 1);
    dup2(err_w.fd, 2);
    // Nothing of the station's (its port, its record) reaches the hook; a kernel before 5.11 has no close_range flag.
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
      for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    platform::exec_signals();
    execve(program.c_str(), args.data(), envp.data());
    const int e = errno;
    (void)!write(exec_w.fd, &e, sizeof e);
    _exit(127);
  }
  in_r.reset();
  err_w.reset();
  exec_w.reset();
  null_fd.reset();

  // The exec pipe closes at a good execve, or brings its errno.
  int exec_errno = 0;
  ssize_t got;
  do got = ::read(exec_r.fd, &exec_errno, sizeof exec_errno);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    int st = 0;
    waitpid(pid, &st, 0);
    return not_started(argv[0] + ": " + std::strerror(exec_errno));
  }

  sigset_t old_set, pending_before;
  sigpending(&pending_before);
  const sigset_t pipe_set = platform::block_signals({SIGPIPE}, &old_set);

  fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
  fcntl(err_r.fd, F_SETFL, O_NONBLOCK);
  Fd pidfd;
  pidfd.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  HookResult r;
  std::string err_text;
  size_t sent = 0;
  if (input.empty()) in_w.reset();
  int status = 0;
  bool ended = false;
  const long long deadline = start + deadline_ms;
  while (!ended) {
    const long long left = deadline - mono_ms();
    if (left <= 0) break;
    pollfd fds[3];
    int n = 0;
    int at_in = -1, at_err = -1, at_pid = -1;
    if (in_w.fd >= 0) fds[at_in = n++] = {in_w.fd, POLLOUT, 0};
    if (err_r.fd >= 0) fds[at_err = n++] = {err_r.fd, POLLIN, 0};
    if (pidfd.fd >= 0) fds[at_pid = n++] = {pidfd.fd, POLLIN, 0};
    // Without a pidfd the end is looked for between short waits.
    const int wait = pidfd.fd >= 0 ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, 20));
    const int ready = poll(fds, static_cast<nfds_t>(n), wait);
    if (ready < 0 && errno != EINTR) break;
    if (at_in >= 0 && fds[at_in].revents) {
      const ssize_t w = ::write(in_w.fd, input.data() + sent, input.size() - sent);
      if (w > 0) sent += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) in_w.reset();
    }
    if (at_err >= 0 && fds[at_err].revents) {
      char buf[1024];
      const ssize_t g = ::read(err_r.fd, buf, sizeof buf);
      if (g > 0 && err_text.size() < kStderrKept) err_text.append(buf, static_cast<size_t>(g));
      if (g == 0 || (g < 0 && errno != EAGAIN && errno != EINTR)) err_r.reset();
    }
    if (at_pid < 0 || fds[at_pid].revents) ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.code = kHookTimeout;
  } else if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
    r.code = r.status == 0 ? kHookOk : kHookFailed;
  } else {
    r.status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    r.code = kHookSignalled;
  }
  // What the hook wrote just before it ended is still in the pipe.
  if (err_r.fd >= 0) {
    char buf[1024];
    ssize_t g;
    while (err_text.size() < kStderrKept && (g = ::read(err_r.fd, buf, sizeof buf)) > 0) err_text.append(buf, static_cast<size_t>(g));
  }
  in_w.reset();
  sigset_t pending;
  sigpending(&pending);
  if (sigismember(&pending, SIGPIPE) && !sigismember(&pending_before, SIGPIPE)) {
    const timespec zero{};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  platform::restore_mask(old_set);
  r.first_line = clean_line(err_text);
  r.ms = mono_ms() - start;
  return r;
}

// VANTIRO_RESULT is PASS just for a write that passed; a read or version row says FAIL whatever
// its result.
HookEnv hook_env(const record::Entry& e) {
  return {
      {"VANTIRO_ID", std::to_string(e.id)},
      {"VANTIRO_UUID", e.uuid},
      {"VANTIRO_AT", record::iso_utc(e.at_ms)},
      {"VANTIRO_STATION", e.station},
      {"VANTIRO_PORT", e.port},
      {"VANTIRO_RESULT", e.operation == record::Operation::write && e.result == record::kPass ? "PASS" : "FAIL"},
      {"VANTIRO_RESULT_TEXT", e.text},
      {"VANTIRO_SERIAL", e.serial_no},
      {"VANTIRO_CAPCODE", e.capcodes[0]},
      {"VANTIRO_ORDER", e.run.order},
      {"VANTIRO_OPERATOR", e.run.operator_name},
      {"VANTIRO_JOB_SHA256", e.run.job_sha256},
  };
}

std::string hook_input(const record::Entry& e) {
  // Indent -1 keeps the object on one line. Bytes that are not valid UTF-8 are replaced, where the
  // default handler would throw.
  return record::entry_json(e, false).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The first non-blank character picks the form: '[' means JSON, anything else words. Quotes mean
// nothing in the word form: sh -c "a b" gives four words, the last two "a and b". On false, argv
// is left as it was.
bool parse_hook(const std::string& text, std::vector<std::string>* argv) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  std::vector<std::string> out;
  if (text[first] == '[') {
    // The false turns exceptions off, so a syntax error comes back as a discarded value.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array() || j.empty()) return false;
    for (const auto& a : j) {
      if (!a.is_string()) return false;
      out.push_back(a.get<std::string>());
    }
  } else {
    for (size_t at = first; at < text.size();) {
      const size_t end = std::min(text.find_first_of(" \t", at), text.size());
      // In a run of blanks end equals at, and no empty word is added.
      if (end > at) out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }
  if (out.empty() || out[0].empty()) return false;
  *argv = std::move(out);
  return true;
}

std::string hook_report(const HookResult& r, int deadline_ms, const char* who) {
  auto with_line = [&](std::string s) { return r.first_line.empty() ? s : s + ": " + r.first_line; };
  const std::string name = std::string(who) + ": ";
  switch (r.code) {
    case kHookOk: return "";
    case kHookFailed: return with_line(name + "exit " + std::to_string(r.status));
    case kHookSignalled: return with_line(name + "killed by signal " + std::to_string(r.status));
    case kHookTimeout: {
      char s[48];
      std::snprintf(s, sizeof s, "timeout after %g s", deadline_ms / 1000.0);
      return name + s;
    }
    case kHookNotStarted: return name + r.first_line;
  }
  return "";
}

std::string hook_words(const HookResult& r, int deadline_ms) {
  if (r.code == kHookOk || r.code == kHookFailed) return r.first_line;
  return hook_report(r, deadline_ms, "hook").substr(6);
}

bool station_hook(const std::string& name, std::vector<std::string>* argv, std::string* why,
                  const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::string text;
    bool missing = false;
    if (!platform::read_owned_file(file, kMaxHooksBytes, &text, &missing, why)) {
      if (missing) continue;
      *why = "hook '" + name + "' not run: " + platform::printable(*why);
      return false;
    }
    size_t at = 0;
    int found = 0;  // the line that maps name; the first one counts
    for (int line = 1; at < text.size(); ++line) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string row = trimmed(text.substr(at, end - at));
      at = end + 1;
      if (row.empty() || row[0] == '#') continue;
      const size_t eq = row.find('=');
      const std::string key = trimmed(row.substr(0, eq));
      // One line that is not NAME = COMMAND leaves the whole file in doubt: a hook meant to run never is skipped silently.
      if (eq == std::string::npos || !valid_name(key)) {
        *why = "hook '" + name + "' not run: " + platform::printable(file) + " line " + std::to_string(line) +
               ": not NAME = COMMAND";
        return false;
      }
      if (key != name || found > 0) continue;
      if (!parse_hook(row.substr(eq + 1), argv)) {
        *why = "hook '" + name + "' not run: " + platform::printable(file) + " line " + std::to_string(line) +
               ": not a command (a JSON array of strings, or words)";
        return false;
      }
      found = line;
    }
    if (found > 0) return true;
  }
  *why = "hook '" + name + "' is not configured on this station";
  return false;
}

bool hook_for(const std::string& order_pass, const std::string& order_fail, const platform::Context& context,
              const record::Entry& row, std::vector<std::string>* argv, std::string* why) {
  argv->clear();
  const bool pass = row.operation == record::Operation::write && row.result == record::kPass;
  if (const std::string& named = pass ? order_pass : order_fail; !named.empty())
    return station_hook(named, argv, why);
  // A text that holds no command is no hook, as an empty one is: parse_hook leaves *argv empty.
  if (const std::string& text = pass ? context.hook_pass : context.hook_fail; !text.empty()) (void)parse_hook(text, argv);
  return true;
}

HookResult run_row_hook(const std::vector<std::string>& argv, const record::Entry& row, int deadline_ms,
                        const std::string& search_path) {
  const HookResult r = run_hook(argv, hook_input(row), hook_env(row), deadline_ms, search_path);
  const bool exited = r.code == kHookOk || r.code == kHookFailed;
  // The row keeps the hook's own words; the report's "hook: " is for the screen.
  if (row.id > 0) record::set_hook(row.id, exited ? r.status : -1, hook_words(r, deadline_ms));
  return r;
}

}  // namespace vantiro::job
