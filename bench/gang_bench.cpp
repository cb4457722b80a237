// gang_bench: the gang screen with N = 1, 8, 16 simulators at the calibrated $D:4, and with
// N = 1, 2, 4, 8, 16 at $D:50 and $D:0.
//
// The real `vantiro gang` runs in a private tmux server at 80x25; Space starts
// a round, and a round ends when the totals row counts every port. Per case:
//   pagers per minute over the rounds' time (from Space to the totals row; the bench's own
//                         swap of every pager between rounds is an operator's, not the gang's),
//                         and its ratio to N times one port
//                         (target >= 0.95 at N = 8, $D:50; >= 0.97 at N = 16, $D:4)
//   CPU share of one core: the gang and its workers, live and reaped (/proc: utime, stime,
//                         cutime, cstime) over the wall time (target < 5% at N = 8, $D:50 and
//                         $D:4; < 10% at N = 16, $D:4)
//   each port's write time, as its worker measured it and the record keeps it, over the
//                         timing model of the write, its read first and the closing break
//                         (target <= 1.03; at $D:0 the model adds the pty's echo floor, as
//                         transfer_bench's does), and over the same figure with one port
//                         alone: what running beside others costs a port, apart from what
//                         the line itself costs over the model
//   the read-first check: with the guard on, every write of the gang reads its pager first
//                         (the model's read less its connect), so that a pager the record
//                         holds is not programmed twice; the row is the mean write time of
//                         the later rounds (each after a swap of every pager) over that of
//                         the first: what a port that has passed adds to that, about nothing
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/pagersim_process.h"
#include "bench_clock.h"
#include "bench_image.h"
#include "bench_table.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "pty_floor.h"
#include "timing_model.h"

namespace {

using vantiro::bench::Model;
using vantiro::bench::mono_ms;
using vantiro::bench::tree_cpu_s;
using vantiro::bench::Row;
using vantiro::testing::PagersimProcess;

constexpr int kStoreMs = 200;
constexpr int kCalibrated = 4;  // the pacing calibrate finds on the simulator

// A case's targets; 0 = none.
struct Goal {
  double ratio = 0, cpu = 0;
};

Goal goal_of(int n, int delay) {
  if (n == 8 && delay == 50) return {0.95, 0.05};
  if (n == 8 && delay == kCalibrated) return {0, 0.05};
  if (n == 16 && delay == kCalibrated) return {0.97, 0.10};
  return {};
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

std::string sh_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string output_of(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

struct Case {
  int n, delay;
  double ppm = 0, cpu = 0, worst_ratio = 0, check_ms = 0;
  bool ok = false;
};

std::vector<Row> rows;
double echo_floor_ms = 0;  // the pty's, measured once at the start

// The PASS writes' times from the record: of the first round (id <= n), the worst over the
// model; the mean of the first round and of the later ones, which each began with the read-first check.
void write_times(const std::string& db_path, int n, double model, double* worst, double* first_mean,
                 double* later_mean) {
  sqlite3* db = nullptr;
  *worst = *first_mean = *later_mean = 0;
  double sums[2] = {0, 0};
  int counts[2] = {0, 0};
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, ms FROM records WHERE operation = 'write' AND result = 7", -1, &st,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const bool later = sqlite3_column_int(st, 0) > n;
        const double ms = sqlite3_column_int(st, 1);
        if (!later) *worst = std::max(*worst, ms / model);
        sums[later] += ms;
        ++counts[later];
      }
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
  if (counts[0]) *first_mean = sums[0] / counts[0];
  if (counts[1]) *later_mean = sums[1] / counts[1];
}

bool run_case(const std::string& root, Case& c, int rounds) {
  char name[64];
  std::snprintf(name, sizeof name, "/n%d-d%d", c.n, c.delay);
  const std::string dir = root + name;
  mkdir(dir.c_str(), 0755);
  std::vector<std::unique_ptr<PagersimProcess>> sims;
  std::string ports;
  for (int i = 0; i < c.n; ++i) {
    const std::string sub = dir + "/sim" + std::to_string(i);
    mkdir(sub.c_str(), 0755);
    sims.push_back(std::make_unique<PagersimProcess>());
    if (!sims.back()->start(sub, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", std::to_string(kStoreMs)}))
      return false;
    ports += " -p " + sh_quote(sims.back()->link);
  }
  write_file(dir + "/vantiro.ini", "$C:0\n$D:" + std::to_string(c.delay) + "\n$R:AAAAAA\n$A:0\n$O:3\n$M:1\n$S:1\n$I:1\n$W:1\n");
  vantiro::bench::save_first_image(dir + "/vantiro.wri");
  symlink((std::string(VANTIRO_BIN_DIR) + "/vantiro").c_str(), (dir + "/vantiro").c_str());
  const std::string tmux = "tmux -L vantiro-gang-bench-" + std::to_string(getpid()) + " -f /dev/null ";
  const std::string cmd = "cd " + sh_quote(dir) + " && exec env VANTIRO_SOUND=off VANTIRO_RECORD= ./vantiro gang" + ports;
  if (std::system((tmux + "new-session -d -x 80 -y 25 " + sh_quote(cmd)).c_str()) != 0) return false;
  const pid_t gang = static_cast<pid_t>(std::atol(output_of(tmux + "display-message -p -t 0 '#{pane_pid}'").c_str()));
  auto screen = [&] { return output_of(tmux + "capture-pane -p -t 0"); };
  auto wait_for = [&](const std::string& text, double limit_ms) {
    const double t0 = mono_ms();
    while (screen().find(text) == std::string::npos) {
      if (mono_ms() - t0 > limit_ms) return false;
      sleep_ms(5);
    }
    return true;
  };
  bool ok = gang > 0 && wait_for("Device", 10000);
  const double cpu0 = ok ? tree_cpu_s(gang) : 0;
  const double t0 = mono_ms();
  double active = 0;
  for (int r = 1; ok && r <= rounds; ++r) {
    if (r > 1) {
      // The operator swaps every pager: an unswapped one would be skipped as the one just programmed.
      for (int i = 0; i < c.n; ++i) {
        vantiro::image::reset();
        vantiro::image::wri_save((dir + "/sim" + std::to_string(i) + "/pager.wri").c_str());
        sims[i]->control("reload");
      }
      sleep_ms(100);
    }
    const double round0 = mono_ms();
    std::system((tmux + "send-keys -t 0 Space").c_str());
    const int total = r * c.n;
    ok = wait_for("Total " + std::to_string(total) + "   PASS " + std::to_string(total) + " ", 120000);
    active += mono_ms() - round0;
  }
  const double wall = mono_ms() - t0;
  const double cpu = ok ? tree_cpu_s(gang) - cpu0 : 0;
  std::system((tmux + "kill-server").c_str());
  for (auto& s : sims) s->stop();
  if (!ok) return false;
  const Model m(c.delay, c.delay == 0 ? echo_floor_ms : 0);
  c.ppm = rounds * c.n * 60000.0 / active;
  c.cpu = cpu * 1000.0 / wall;
  double first = 0, later = 0;
  write_times(dir + "/vantiro.db", c.n, m.write(kStoreMs) + (m.read() - m.connect()) + m.b, &c.worst_ratio, &first,
              &later);
  c.check_ms = later > 0 ? later - first : 0;
  return true;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantiro-gang-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string root = tmpl;
  echo_floor_ms = std::max(0.0, vantiro::bench::pty_echo_floor_ms(400));
  bool all_ok = true;
  // The pacing calibrate finds on the simulator, as a line runs it; then the slow and the fast end.
  for (int delay : {kCalibrated, 50, 0}) {
    double one = 0, one_write = 0;
    for (int n : delay == kCalibrated ? std::vector<int>{1, 8, 16} : std::vector<int>{1, 2, 4, 8, 16}) {
      Case c{n, delay};
      // A round at $D:0 is short; more of them keep the screen's polling out of the figure.
      // A second round measures the read-first check of ports that have passed.
      const bool ran = run_case(root, c, delay == 50 ? 2 : delay == kCalibrated ? 3 : 4);
      if (n == 1) one = c.ppm, one_write = c.worst_ratio;
      const double ratio = one > 0 ? c.ppm / (n * one) : 0;
      const Goal g = goal_of(n, delay);
      char what[96], measured[64];
      std::snprintf(what, sizeof what, "gang N=%d $D:%d pagers/min, over N x one port", n, delay);
      std::snprintf(measured, sizeof measured, "%.1f/min = %.3f%s", c.ppm, ratio, ran ? "" : " (failed)");
      const bool ratio_ok = ran && (g.ratio == 0 || ratio >= g.ratio);
      char target[16] = "-";
      if (g.ratio > 0) std::snprintf(target, sizeof target, ">= %.2f", g.ratio);
      rows.push_back({what, target, measured, ratio_ok});
      std::snprintf(what, sizeof what, "gang N=%d $D:%d CPU of one core (gang + workers)", n, delay);
      std::snprintf(measured, sizeof measured, "%.2f%%", 100 * c.cpu);
      const bool cpu_ok = ran && (g.cpu == 0 || c.cpu < g.cpu);
      std::snprintf(target, sizeof target, "-");
      if (g.cpu > 0) std::snprintf(target, sizeof target, "< %.0f%%", 100 * g.cpu);
      rows.push_back({what, target, measured, cpu_ok});
      std::snprintf(what, sizeof what, "gang N=%d $D:%d worst port write over model", n, delay);
      std::snprintf(measured, sizeof measured, "%.3f", c.worst_ratio);
      const bool model_ok = ran && c.worst_ratio > 0 && c.worst_ratio <= 1.03;
      rows.push_back({what, "<= 1.03", measured, model_ok});
      if (n > 1) {
        std::snprintf(what, sizeof what, "  gang N=%d $D:%d worst port write over one port alone", n, delay);
        std::snprintf(measured, sizeof measured, "%.3f", one_write > 0 ? c.worst_ratio / one_write : 0);
        rows.push_back({what, "-", measured, true});
      }
      std::snprintf(what, sizeof what, "  gang N=%d $D:%d later rounds' write over the first's", n, delay);
      std::snprintf(measured, sizeof measured, "%.0f ms", c.check_ms);
      rows.push_back({what, "-", measured, true});
      all_ok &= ratio_ok && cpu_ok && model_ok;
    }
  }
  if (std::system(("rm -rf " + sh_quote(root)).c_str()) != 0) {
  }
  vantiro::bench::print_table(rows);
  return all_ok ? 0 : 1;
}
