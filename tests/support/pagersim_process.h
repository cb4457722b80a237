// pagersim_process.h: build/pagersim as a child process on a pty in a folder of its own.
//
// Header-only, so the benchmarks can use it without the test support library.
//
//   start(dir, args)   runs pagersim with --link DIR/link --eeprom DIR/pager.wri
//                      --control DIR/control --log DIR/pagersim.log and waits for the link
//   control("fault no-echo")   one line to the running simulator
//   stop()             SIGTERM and wait
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vantiro::testing {

class PagersimProcess {
 public:
  std::string dir, link, eeprom, control_path, log;
  pid_t pid = -1;

  ~PagersimProcess() { stop(); }

  // False when the simulator did not come up within 5 s.
  bool start(const std::string& folder, const std::string& binary, std::vector<std::string> extra = {}) {
    dir = folder;
    link = dir + "/link";
    eeprom = dir + "/pager.wri";
    control_path = dir + "/control";
    log = dir + "/pagersim.log";
    unlink(link.c_str());
    std::vector<std::string> args = {binary, "--link", link, "--eeprom", eeprom, "--control", control_path, "--log", log};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      struct stat st {};
      if (lstat(link.c_str(), &st) == 0 && access(control_path.c_str(), W_OK) == 0) return true;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      timespec ts{0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    return false;
  }

  bool control(const std::string& line) const {
    int fd = open(control_path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    std::string l = line + "\n";
    bool ok = write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    close(fd);
    // The simulator takes the line at its next wake-up; give it that moment.
    timespec ts{0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    return ok;
  }

  // The operator puts an unprogrammed pager (every byte 0xFF) in the cradle: a write --step that reads
  // first would leave the one it has just programmed alone.
  bool new_pager() const {
    std::string text;
    char line[8];
    for (int row = 0; row < 8; ++row) {
      std::snprintf(line, sizeof line, ":%02X", row * 16);
      text += line;
      for (int k = 0; k < 16; ++k) text += " FF";
      text += "\n";
    }
    const int fd = open(eeprom.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok && control("reload");
  }

  // Exit status of the simulator, or -1 when it had to be killed.
  int stop() {
    if (pid <= 0) return 0;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      timespec ts{0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    unlink(link.c_str());  // killed, it could not remove its link itself
    pid = -1;
    return -1;
  }
};

}  // namespace vantiro::testing
