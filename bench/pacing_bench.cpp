// pacing_bench: what calibrating the pacing gains, on simulated pagers that
// need 3 ms, give or take 1 ms, after each byte (--min-gap 3 --min-gap-jitter 1).
//
//   the pacing `vantiro calibrate` finds from $D:50 (5 cycles, 50 % margin), how long
//                         calibrating takes, and that over the transfers its result
//                         needs (result_needs_s; target <= 2.0)
//   the factory cycle (write --step as the gang's worker runs it, the 200 ms store)
//                         at $D:50, at the calibrated pacing, and at $D:0 on a pager
//                         without the gap (the line's limit); targets: calibrated over
//                         the limit <= 2.0, $D:50 over calibrated >= 3
//   the real gang at N = 8 at the calibrated pacing, 25 rounds: pagers per minute over
//                         8 x one port (>= 0.95) and its CPU share of one core (< 5 %)
//   those 200 writes at the calibrated pacing: not one fails
//
// The gang's CPU is mostly its workers': one write --step costs about 25 ms of
// CPU whatever the pacing, so a pacing that makes the cycle five times shorter
// makes that share five times larger. Of that, some 9 ms is starting the
// process (loading its libraries), and most of the rest is waking: twice for
// each paced byte sent (its echo, the end of its pause), once for each byte
// received, once for each look at the store; about 1850 system calls in all.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

namespace {

using vantiro::bench::mono_ms;
using vantiro::bench::tree_cpu_s;
using vantiro::bench::Row;
using vantiro::testing::PagersimProcess;

const std::vector<std::string> kGap = {"--store-ms", "200", "--min-gap", "3", "--min-gap-jitter", "1"};
const std::vector<std::string> kNoGap = {"--store-ms", "200"};

std::vector<Row> rows;

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

std::string sh_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string output_of(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

void settings(const std::string& dir, int delay) {
  std::ofstream(dir + "/vantiro.ini") << "$C:0\n$D:" << delay << "\n$R:AAAAAA\n$A:0\n$O:3\n$M:1\n$S:1\n$I:1\n$W:1\n";
}

std::string folder(const std::string& root, const std::string& name) {
  const std::string d = root + "/" + name;
  mkdir(d.c_str(), 0755);
  return d;
}

const std::string kVantiro = std::string(VANTIRO_BIN_DIR) + "/vantiro";
const std::string kPagersim = std::string(VANTIRO_BIN_DIR) + "/pagersim";

// Mean wall ms of `runs` factory cycles at delay, each on a pager swapped in first (the swap not timed); -1
// when one failed. read_first false: the guard off, so neither the claim nor the read of the pager first.
double factory_cycle_ms(const std::string& dir, const PagersimProcess& sim, int delay, int runs, bool read_first = true) {
  settings(dir, delay);
  if (!vantiro::bench::save_first_image(dir + "/job.wri")) return -1;
  const std::string cmd = "cd " + sh_quote(dir) + " && VANTIRO_RECORD= VANTIRO_GUARD=" + (read_first ? "on " : "off ") +
                          sh_quote(kVantiro) + " write --step --factory -q -p " + sh_quote(sim.link) +
                          " job.wri >/dev/null 2>&1";
  double total = 0;
  for (int i = 0; i < runs; ++i) {
    if (!sim.new_pager()) return -1;
    const double t0 = mono_ms();
    if (std::system(cmd.c_str()) != 0) return -1;
    total += mono_ms() - t0;
  }
  return total / runs;
}

// The transfers calibrate's result needs, in s: the backup read at the start pacing, the confirming
// cycles at the pacing found and, when one was tried, the failed cycle one below it and the
// write-back after it (a cycle at the pacing found). That is the least any search that proves its
// result can do. The cycles are calibrate's own rows ("pacing  passed of n  ms [(failed)]"); the
// read is timed again here. 0 when the output has no confirmation.
double result_needs_s(const std::string& out, const std::string& dir, const PagersimProcess& sim) {
  int found = -1, n = 0;
  double cycle_ms = 0, failed_below_ms = 0;
  std::vector<std::pair<int, double>> failed;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    int pacing = 0, passed = 0, of = 0;
    double ms = 0;
    if (std::sscanf(l.c_str(), "%d %d of %d %lf", &pacing, &passed, &of, &ms) != 4) continue;
    if (l.find("(failed)") != std::string::npos)
      failed.push_back({pacing, ms});
    else if (of > 1 && passed == of)
      found = pacing, n = of, cycle_ms = ms;
  }
  if (found < 0) return 0;
  for (const auto& [pacing, ms] : failed)
    if (pacing == found - 1) failed_below_ms = ms + cycle_ms;
  settings(dir, 50);
  const double t0 = mono_ms();
  const std::string read = "cd " + sh_quote(dir) + " && VANTIRO_RECORD=off " + sh_quote(kVantiro) + " read -q -p " +
                           sh_quote(sim.link) + " >/dev/null 2>&1";
  if (std::system(read.c_str()) != 0) return 0;
  const double read_ms = mono_ms() - t0;
  return (read_ms + n * cycle_ms + failed_below_ms) / 1000;
}

struct Gang {
  double ppm = 0, cpu = 0;
  int pass = 0, total = 0;
  bool ran = false;
};

// The real gang in a private tmux at 80x25; Space starts a round, a round ends
// when the totals row counts every port.
Gang run_gang(const std::string& dir, int n, int delay, int rounds) {
  Gang g;
  std::vector<std::unique_ptr<PagersimProcess>> sims;
  std::string ports;
  for (int i = 0; i < n; ++i) {
    sims.push_back(std::make_unique<PagersimProcess>());
    if (!sims.back()->start(folder(dir, "sim" + std::to_string(i)), kPagersim, kGap)) return g;
    ports += " -p " + sh_quote(sims.back()->link);
  }
  settings(dir, delay);
  vantiro::bench::save_first_image(dir + "/vantiro.wri");
  symlink(kVantiro.c_str(), (dir + "/vantiro").c_str());
  const std::string tmux = "tmux -L vantiro-pacing-bench-" + std::to_string(getpid()) + " -f /dev/null ";
  const std::string cmd = "cd " + sh_quote(dir) + " && exec env VANTIRO_SOUND=off VANTIRO_RECORD= ./vantiro gang" + ports;
  if (std::system((tmux + "new-session -d -x 80 -y 25 " + sh_quote(cmd)).c_str()) != 0) return g;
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
  double swapping = 0;  // the operator's swaps are no part of the station's time
  for (int r = 1; ok && r <= rounds; ++r) {
    if (r > 1) {
      // The operator swaps every pager: an unswapped one would be skipped as the one just programmed.
      const double s0 = mono_ms();
      for (auto& sim : sims) {
        vantiro::image::reset();
        vantiro::image::wri_save(sim->eeprom.c_str());
        sim->control("reload");
      }
      sleep_ms(100);
      swapping += mono_ms() - s0;
    }
    if (std::system((tmux + "send-keys -t 0 Space").c_str()) != 0) ok = false;
    ok = ok && wait_for("Total " + std::to_string(r * n) + " ", 120000);
  }
  const double wall = mono_ms() - t0 - swapping;
  // The totals row: "Total 200   PASS 200   FAIL 0 ...".
  const std::string last = screen();
  const size_t row = last.find("Total " + std::to_string(rounds * n) + " ");
  const size_t at = row == std::string::npos ? row : last.find("PASS ", row);
  if (at != std::string::npos) g.pass = std::atoi(last.c_str() + at + 5);
  g.total = ok ? rounds * n : 0;
  g.cpu = ok ? (tree_cpu_s(gang) - cpu0) * 1000.0 / wall : 0;
  g.ppm = ok ? g.pass * 60000.0 / wall : 0;
  g.ran = ok;
  if (std::system((tmux + "kill-server").c_str()) != 0) {
  }
  for (auto& s : sims) s->stop();
  return g;
}

std::string fmt(const char* f, double a, double b = 0) {
  char s[96];
  std::snprintf(s, sizeof s, f, a, b);
  return s;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantiro-pacing-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string root = tmpl;
  bool all_ok = true;

  // Calibrating from the default $D:50; PACING_BENCH_PACING=N takes N instead, to time the rest alone.
  int calibrated = -1;
  double cal_s = 0, needs_s = 0;
  if (const char* given = std::getenv("PACING_BENCH_PACING")) {
    calibrated = std::atoi(given);
  } else {
    const std::string dir = folder(root, "calibrate");
    PagersimProcess sim;
    if (!sim.start(dir, kPagersim, kGap)) return 2;
    vantiro::bench::save_first_image(sim.eeprom);
    sim.control("reload");
    settings(dir, 50);
    const double t0 = mono_ms();
    int status = -1;
    const std::string out = output_of("cd " + sh_quote(dir) + " && VANTIRO_RECORD= " + sh_quote(kVantiro) +
                                          " calibrate -p " + sh_quote(sim.link),
                                      &status);
    cal_s = (mono_ms() - t0) / 1000;
    std::fputs(out.c_str(), stderr);
    const size_t at = out.rfind("$D:");
    if (status == 0 && at != std::string::npos) calibrated = std::atoi(out.c_str() + at + 3);
    needs_s = result_needs_s(out, dir, sim);
    sim.stop();
  }
  const bool cal_ok = calibrated >= 3;
  all_ok &= cal_ok;
  rows.push_back({"calibrate from $D:50, gap 3+-1 ms: pacing found", ">= 3", calibrated >= 0 ? "$D:" + std::to_string(calibrated) : "(failed)", cal_ok});
  rows.push_back({"  how long calibrating took", "-", std::getenv("PACING_BENCH_PACING") ? "(pacing given)" : fmt("%.1f s", cal_s), cal_ok});
  if (!std::getenv("PACING_BENCH_PACING")) {
    const bool fast = needs_s > 0 && cal_s <= 2 * needs_s;
    rows.push_back({"  over the transfers its result needs", "<= 2.0",
                    needs_s > 0 ? fmt("%.1f s / %.1f s", cal_s, needs_s) + fmt(" = %.2f", cal_s / needs_s) : "(no figure)",
                    fast});
    all_ok &= fast;
  }
  if (!cal_ok) {
    vantiro::bench::print_table(rows);
    return 1;
  }

  // The factory cycle: at $D:50 and calibrated on the pager with the gap, at $D:0 on one without.
  double at50 = -1, at_cal = -1, at0 = -1, bare50 = -1, bare_cal = -1;
  {
    const std::string dir = folder(root, "cycle-gap");
    PagersimProcess sim;
    if (sim.start(dir, kPagersim, kGap)) {
      at50 = factory_cycle_ms(dir, sim, 50, 1);
      at_cal = factory_cycle_ms(dir, sim, calibrated, 5);
      bare50 = factory_cycle_ms(dir, sim, 50, 1, false);
      bare_cal = factory_cycle_ms(dir, sim, calibrated, 5, false);
    }
    sim.stop();
    const std::string dir0 = folder(root, "cycle-limit");
    PagersimProcess sim0;
    if (sim0.start(dir0, kPagersim, kNoGap)) at0 = factory_cycle_ms(dir0, sim0, 0, 5);
    sim0.stop();
  }
  const bool cycles_ran = at50 > 0 && at_cal > 0 && at0 > 0;
  rows.push_back({"factory cycle at $D:50 (gap 3+-1)", "-", fmt("%.0f ms", at50), at50 > 0});
  rows.push_back({"factory cycle at $D:" + std::to_string(calibrated) + " calibrated (gap 3+-1)", "-", fmt("%.0f ms", at_cal), at_cal > 0});
  rows.push_back({"factory cycle at $D:0, no gap (the line's limit)", "-", fmt("%.0f ms", at0), at0 > 0});
  const double over_limit = cycles_ran ? at_cal / at0 : 0;
  const double gain = cycles_ran ? at50 / at_cal : 0;
  rows.push_back({"  calibrated over the limit", "<= 2.0", fmt("%.2f", over_limit), cycles_ran && over_limit <= 2.0});
  rows.push_back({"  $D:50 over calibrated", ">= 3", fmt("%.2f", gain), cycles_ran && gain >= 3});
  all_ok &= cycles_ran && over_limit <= 2.0 && gain >= 3;
  // The read of the pager first, which keeps a pager in the cradle from being booked twice: one more block.
  // The physical floor is every byte of the cycle at 2.29 ms (4800 8N2), the 300-baud breaks and the
  // simulator's 200 ms store: 0.885 s without the read first, 1.19 s with it.
  constexpr double kFloorMs = 1190;
  const bool bare_ran = bare50 > 0 && bare_cal > 0;
  rows.push_back({"  $D:50, the cycle with the read first over without", "-",
                  bare_ran ? fmt("%.0f / %.0f ms", at50, bare50) + fmt(" = %.2f", at50 / bare50) : "(failed)", bare_ran});
  rows.push_back({"  calibrated, the cycle with the read first over without", "-",
                  bare_ran ? fmt("%.0f / %.0f ms", at_cal, bare_cal) + fmt(" = %.2f", at_cal / bare_cal) : "(failed)", bare_ran});
  rows.push_back({"  calibrated with the read first over its floor of 1.19 s", "<= 1.7",
                  fmt("%.2f", at_cal / kFloorMs), cycles_ran && at_cal / kFloorMs <= 1.7});
  all_ok &= cycles_ran && at_cal / kFloorMs <= 1.7;

  // The gang at the calibrated pacing: one port, then eight; the eight's 200 writes must all pass.
  const Gang one = run_gang(folder(root, "gang1"), 1, calibrated, 5);
  const Gang eight = run_gang(folder(root, "gang8"), 8, calibrated, 25);
  const double ratio = one.ppm > 0 ? eight.ppm / (8 * one.ppm) : 0;
  const bool gang_ok = one.ran && eight.ran && ratio >= 0.95;
  rows.push_back({"gang N=8 at calibrated, pagers/min over 8 x one port", ">= 0.95",
                  fmt("%.1f/min = %.3f", eight.ppm, ratio) + (eight.ran ? "" : " (failed)"), gang_ok});
  const bool cpu_ok = eight.ran && eight.cpu < 0.05;
  rows.push_back({"gang N=8 at calibrated, CPU of one core (gang + workers)", "< 5%", fmt("%.2f%%", 100 * eight.cpu),
                  cpu_ok});
  const bool none_failed = eight.ran && eight.total == 200 && eight.pass == 200;
  rows.push_back({"writes at calibrated that failed, of 200", "0",
                  std::to_string(eight.total - eight.pass) + " of " + std::to_string(eight.total), none_failed});
  all_ok &= gang_ok && cpu_ok && none_failed;

  if (std::system(("rm -rf " + sh_quote(root)).c_str()) != 0) {
  }
  vantiro::bench::print_table(rows);
  return all_ok ? 0 : 1;
}
