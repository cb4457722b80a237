// workers.cpp: fork, exec and the pipe of one port's worker.
#include "gang/workers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "job/exit_codes.h"
#include "job/worker_protocol.h"
#include "platform/signals.h"

namespace vantiro::gang {

namespace {

constexpr const char* kSelf = "/proc/self/exe";
constexpr size_t kMaxLine = 64 * 1024;  // a worker's lines are short; a runaway one is cut, not kept for ever
constexpr int kExecFailed = job::kExitNoWorker;
constexpr int kExitSignal = job::kExitSignal;

// In the child, before exec: only async-signal-safe calls.
[[noreturn]] void exec_child(int in_fd, int out_fd, char* const* argv, const std::string& failed) {
  setpgid(0, 0);
  dup2(in_fd, STDIN_FILENO);
  dup2(out_fd, STDOUT_FILENO);
  dup2(out_fd, STDERR_FILENO);
  // A worker whose gang went writes on a closed pipe and must not die of it; an interrupt
  // or hangup ends it, whatever its gang ignores or blocks.
  platform::exec_signals({SIGPIPE});
  // The terminal, the sound device and the other workers' pipes stay with the gang.
  for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) close(fd);
  execv(kSelf, argv);
  if (write(STDERR_FILENO, failed.data(), failed.size()) < 0) {
  }
  _exit(kExecFailed);
}

}  // namespace

std::vector<std::string> worker_args(const std::string& argv0, const std::string& device, int delay,
                                     const std::string& image, const std::string& trace,
                                     const std::vector<std::string>& extra) {
  std::vector<std::string> args = {argv0,           "write", "--step", job::kWorkerFlag, job::kJobsFlag,
                                   "--progress=json", "--port=" + device, "-d", std::to_string(delay)};
  if (!trace.empty()) args.push_back("--trace=" + trace);
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("--");
  args.push_back(image);
  return args;
}

bool spawn_worker(Worker& w, const std::vector<std::string>& words, std::string* why) {
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Made before the fork: the child may only write it.
  const std::string failed = job::said_line(true, "cannot start the worker");
  int fds[2], in[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(in, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    for (int fd : {fds[0], fds[1], in[0], in[1]}) close(fd);
    return false;
  }
  if (pid == 0) exec_child(in[0], fds[1], argv.data(), failed);
  setpgid(pid, pid);  // also here, so a stop sent at once never misses the group
  close(fds[1]);
  close(in[0]);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  w.pid = pid;
  w.fd = fds[0];
  w.jobs = in[1];
  w.args = words;
  w.partial.clear();
  return true;
}

bool alive(const Worker& w) { return w.pid > 0; }

bool send_job(Worker& w, const job::WorkerJob& job) {
  if (w.jobs < 0) return false;
  // A job line is far below PIPE_BUF, so it goes whole or not at all; the gang ignores SIGPIPE.
  const std::string line = job::job_line(job);
  ssize_t n;
  do n = write(w.jobs, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(line.size());
}

void end_worker(Worker& w) {
  if (w.jobs >= 0) close(w.jobs);
  w.jobs = -1;
}

bool read_lines(Worker& w, std::vector<std::string>* lines) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(w.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) {
      if (!w.partial.empty()) lines->push_back(w.partial);
      w.partial.clear();
      return false;
    }
    w.partial.append(buf, static_cast<size_t>(n));
    size_t from = 0;
    for (size_t nl; (nl = w.partial.find('\n', from)) != std::string::npos; from = nl + 1)
      lines->push_back(w.partial.substr(from, nl - from));
    w.partial.erase(0, from);
    if (w.partial.size() > kMaxLine) w.partial.clear();
    // A short read has emptied the pipe: another would only say EAGAIN. The next poll says when there is more.
    if (n < static_cast<ssize_t>(sizeof buf)) return true;
  }
}

void stop_worker(const Worker& w) {
  if (w.pid > 0) kill(w.pid, SIGINT);
}

int reap_worker(Worker& w) {
  end_worker(w);
  if (w.fd >= 0) close(w.fd);
  w.fd = -1;
  w.args.clear();
  int status = 0;
  pid_t r;
  do r = waitpid(w.pid, &status, 0);
  while (r < 0 && errno == EINTR);
  w.pid = -1;
  if (r < 0) return kExecFailed;
  if (WIFSIGNALED(status)) return kExitSignal + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kExecFailed;
}

namespace {

class ProcessWorkers : public WorkerOps {
 public:
  constexpr ProcessWorkers() = default;
  bool spawn(Worker& w, const std::vector<std::string>& args, std::string* why) const override {
    return spawn_worker(w, args, why);
  }
  bool send(Worker& w, const job::WorkerJob& job) const override { return send_job(w, job); }
  bool read(Worker& w, std::vector<std::string>* lines) const override { return read_lines(w, lines); }
  void stop(const Worker& w) const override { stop_worker(w); }
  void end(Worker& w) const override { end_worker(w); }
  int reap(Worker& w) const override { return reap_worker(w); }
};

constexpr ProcessWorkers kProcessWorkers;

}  // namespace

const WorkerOps& process_workers() { return kProcessWorkers; }

}  // namespace vantiro::gang
