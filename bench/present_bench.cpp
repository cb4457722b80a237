// present_bench: one frame as the main loop pays for it on a real terminal.
//
// The form is drawn into the cells, then the ncurses backend sends the cells
// that changed to an 80x25 pseudo-terminal (TERM=xterm-256color) whose far
// end a thread drains. The benchmark output goes to the original stdout,
// since the process's own stdout is the pty.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <ext/stdio_filebuf.h>
#include <ostream>
#include <thread>

#include "capcode/capcode.h"
#include "editor/cursor.h"
#include "editor/form.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"

namespace {

using namespace vantiro;

std::atomic<long long> drained{0};

void busy_image() {
  for (int k = 24; k < 100; ++k) image::data_wri[k] = 'A' + k % 26;
  const int32_t caps[6] = {1234567, 2101249, 999999999, 16, 2031614, -32768};
  for (int i = 0; i < 6; ++i) capcode::capcode[i] = caps[i];
}

// A cursor key: the move, the whole form again, and the changed cells to the terminal.
void BM_MoveDisplayPresent(benchmark::State& state) {
  editor::cursor.menu = 9;
  editor::cursor.pg = 1;
  editor::edit_display();
  platform::console().present();
  long long before = drained.load();
  for (auto _ : state) {
    editor::move_down();
    editor::edit_display();
    platform::console().present();
  }
  state.counters["bytes/frame"] =
      benchmark::Counter(static_cast<double>(drained.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MoveDisplayPresent);

// A frame in which nothing changed: the redraw and the diff alone.
void BM_IdleDisplayPresent(benchmark::State& state) {
  editor::edit_display();
  platform::console().present();
  for (auto _ : state) {
    editor::edit_display();
    platform::console().present();
  }
}
BENCHMARK(BM_IdleDisplayPresent);

// Prints the usual console table, then one TABLE row per benchmark for scripts/bench.sh.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter() : benchmark::ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      char line[256];
      auto bytes = r.counters.find("bytes/frame");
      std::snprintf(line, sizeof line, "TABLE|%s: edit_display + terminal diff|-|%.0f ns/frame%s|-\n",
                    r.benchmark_name().c_str(), r.GetAdjustedRealTime(),
                    bytes == r.counters.end() ? "" : (", " + std::to_string(static_cast<int>(bytes->second.value)) +
                                                      " bytes/frame").c_str());
      table += line;
    }
  }
  std::string table;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int report_fd = dup(STDOUT_FILENO);
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return 2;
  std::thread([master] {
    char buf[8192];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      drained += n;
    }
  }).detach();
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  setenv("TERM", "xterm-256color", 1);
  if (!platform::terminal_open()) return 2;

  platform::install_doubles();
  platform::install(platform::terminal_console(), nullptr, nullptr, nullptr, nullptr);
  shell::reset_all();
  busy_image();

  __gnu_cxx::stdio_filebuf<char> buf(report_fd, std::ios::out);
  std::ostream out(&buf);
  TableReporter reporter;
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&out);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  out << reporter.table;
  out.flush();
  platform::terminal_console()->shutdown();
  _exit(0);
}
