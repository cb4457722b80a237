// terminal_bench: what the real terminal backend costs, seen from the far side of a pty.
//
// Starts build/vantiro on a pseudo-terminal of 80x25 (TERM=xterm-256color),
// reads everything it writes, and reports the bytes of the first full frame,
// the time from exec to that frame, the bytes a keystroke costs (cursor move,
// field edit, omnibus page switch) and the peak RSS after a read from build/pagersim
// (F1) and quitting.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../tests/support/pagersim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

int master = -1;
pid_t child = -1;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Reads until the terminal has been quiet for quiet_ms; returns the bytes read.
// last_byte gets the time the last byte arrived.
std::string drain(int quiet_ms, Clock::time_point* last_byte = nullptr, int limit_ms = 5000) {
  std::string out;
  auto start = Clock::now();
  for (;;) {
    pollfd p{master, POLLIN, 0};
    int r = poll(&p, 1, quiet_ms);
    if (r <= 0) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (last_byte) *last_byte = Clock::now();
    if (ms_since(start) > limit_ms) break;
  }
  return out;
}

size_t keystroke(const char* keys, int quiet_ms = 150) {
  if (write(master, keys, std::strlen(keys)) < 0) return 0;
  return drain(quiet_ms).size();
}

// CPU time of the child so far, in ms (utime + stime from /proc).
double child_cpu_ms() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(child));
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  unsigned long long ut = 0, st = 0;
  // Fields after the command name: state is field 3, utime 14, stime 15.
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2) return 0;
  return (ut + st) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Row {
  const char* what;
  double value;
  const char* unit;
  const char* target;
  bool ok;
};

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : VANTIRO_BIN_DIR "/vantiro";
  char folder[] = "/tmp/vantiro-bench-XXXXXX";
  if (!mkdtemp(folder)) return 2;

  // The pager the form reads; engineer mode, so that F1 reads.
  vantiro::testing::PagersimProcess sim;
  if (!sim.start(folder, VANTIRO_BIN_DIR "/pagersim")) {
    std::fprintf(stderr, "terminal_bench: pagersim did not start\n");
    return 2;
  }
  std::ofstream(std::string(folder) + "/vantiro.ini") << "$C:0\n$D:0\n$R:AAAAAA\n$A:0\n$O:3\n$M:1\n$S:1\n$I:1\n$W:0\n";

  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  auto t0 = Clock::now();
  child = forkpty(&master, nullptr, nullptr, &ws);
  if (child < 0) {
    std::perror("forkpty");
    return 2;
  }
  if (child == 0) {
    if (chdir(folder) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    setenv("VANTIRO_SOUND", "off", 1);
    setenv("VANTIRO_COM1", sim.link.c_str(), 1);
    execl(bin.c_str(), "vantiro", static_cast<char*>(nullptr));
    _exit(127);
  }

  // First frame: everything up to the version box's prompt, then the burst's end.
  std::string first;
  Clock::time_point last = t0;
  while (first.find("continue.") == std::string::npos && ms_since(t0) < 5000) first += drain(50, &last, 5000);
  first += drain(200, &last);
  double startup_ms = std::chrono::duration<double, std::milli>(last - t0).count();

  keystroke(" ");                                   // close the version box
  // Waiting for a key: the station should sleep in poll(), not spin.
  double cpu0 = child_cpu_ms();
  auto idle0 = Clock::now();
  drain(5000, nullptr, 6000);
  double idle_share = 100.0 * (child_cpu_ms() - cpu0) / ms_since(idle0);
  size_t move = keystroke("\x1b[B", 150);           // Down: cursor to the next capcode row
  keystroke("\x1b[A");                              // back up
  keystroke("\x1b[6~");                             // PgDn: turn-on message line 1
  size_t edit = keystroke("A") + keystroke("B") + keystroke("\r");  // type a line and take it
  size_t page = keystroke("\x1b[H", 200);           // Home: next omnibus page (xterm Home)
  if (page < 50) page = keystroke("\x1b[1~", 200);  // the other common Home sequence
  // F1 and yes: the read, whose image and record row are the form's largest working set.
  keystroke("\x1bOP");
  std::string reading;
  const auto r0 = Clock::now();
  for (keystroke("y"); reading.find("Data read end") == std::string::npos && ms_since(r0) < 10000;)
    reading += drain(100, nullptr, 1000);
  const bool read_ok = reading.find("Data read end") != std::string::npos;
  keystroke("\x1b[19~");                            // F8
  keystroke("y", 300);

  int status = 0;
  rusage ru{};
  for (int i = 0; i < 100 && wait4(child, &status, WNOHANG, &ru) == 0; ++i) {
    drain(20);
  }
  if (wait4(child, &status, WNOHANG, &ru) == 0) {
    kill(child, SIGKILL);
    wait4(child, &status, 0, &ru);
  }
  double rss_mb = ru.ru_maxrss / 1024.0;

  Row rows[] = {
      {"first full frame", static_cast<double>(first.size()), "bytes", "-", true},
      {"exec to first full frame", startup_ms, "ms", "< 50", startup_ms < 50},
      {"cursor move (Down)", static_cast<double>(move), "bytes", "<= 120", move <= 120},
      {"field edit (A, B, Enter)", static_cast<double>(edit), "bytes", "-", true},
      {"omnibus page switch (Home)", static_cast<double>(page), "bytes", "<= 1500", page <= 1500},
      {read_ok ? "peak RSS, a read included" : "peak RSS (the read failed)", rss_mb, "MB", "< 6", read_ok && rss_mb < 6},
      {"CPU of one core waiting 5 s for a key", idle_share, "%", "< 1", idle_share < 1},
  };
  // One row per figure; scripts/bench.sh gathers the TABLE rows of every bench into one table.
  bool all = true;
  for (const Row& r : rows) {
    std::printf("TABLE|%s|%s %s|%.1f %s|%s\n", r.what, r.target, r.unit, r.value, r.unit, r.ok ? "yes" : "no");
    all = all && r.ok;
  }
  std::string cleanup = std::string("rm -rf ") + folder;
  if (std::system(cleanup.c_str()) != 0) {
  }
  return all ? 0 : 1;
}
