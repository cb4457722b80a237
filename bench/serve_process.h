// serve_process.h: vantiro serve as a child process on a port of its own, for the benchmarks.
//
//   start(record, dir)   runs vantiro serve --listen 127.0.0.1:0 --record RECORD, its stderr in a
//                        file of its own under dir, and waits (up to 30 s: a first open may migrate
//                        a long record) for the address it prints; false when none came
//   usage(&hwm, &cpu)    its peak RSS (VmHWM, KiB) and CPU ms so far, from /proc
//   stop()               SIGTERM and wait; also on destruction
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantiro::bench {

struct ServeProcess {
  pid_t pid = -1;
  int port = 0;
  std::string err;

  ~ServeProcess() { stop(); }

  bool start(const std::string& record, const std::string& dir) {
    static int started = 0;
    err = dir + "/serve" + std::to_string(++started) + ".err";  // a file of its own: the last one names another port
    const std::string bin = std::string(VANTIRO_BIN_DIR) + "/vantiro";
    pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0);
      dup2(null, 1);
      dup2(e, 2);
      execl(bin.c_str(), bin.c_str(), "serve", "--listen", "127.0.0.1:0", "--record", record.c_str(), nullptr);
      _exit(127);
    }
    const std::string mark = "http://127.0.0.1:";
    for (int i = 0; i < 3000; ++i) {
      std::ifstream f(err);
      const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (const size_t at = text.find(mark); at != std::string::npos) {
        port = std::atoi(text.c_str() + at + mark.size());
        if (port > 0) return true;
      }
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }

  void usage(long* hwm_kib, double* cpu_ms) const {
    std::ifstream s("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(s, line))
      if (line.rfind("VmHWM:", 0) == 0) *hwm_kib = std::atol(line.c_str() + 6);
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    std::vector<std::string> f;
    for (size_t at = close == std::string::npos ? all.size() : close + 2; at < all.size();) {
      const size_t sp = all.find(' ', at);
      f.push_back(all.substr(at, sp - at));
      if (sp == std::string::npos) break;
      at = sp + 1;
    }
    const double tick = 1000.0 / sysconf(_SC_CLK_TCK);
    if (f.size() > 12) *cpu_ms = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) * tick;  // utime, stime
  }
};

}  // namespace vantiro::bench
