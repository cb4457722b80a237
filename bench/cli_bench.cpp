// cli_bench: the command line from exec to exit.
//
//   show    exec to exit of "vantiro show FILE", median of 50 runs (target < 5 ms)
//   read, write with verify at $D:50 and $D:0, headless against build/pagersim,
//           with and without --trace, each over the timing model of
//           timing_model.h plus the closing break (target <= 1.02); at $D:0 the model adds the
//           pty's echo floor (pty_floor.h), as transfer_bench does, since a pty, not the wire, sets it there
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/pagersim_process.h"
#include "bench_clock.h"
#include "bench_table.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "pty_floor.h"
#include "timing_model.h"

namespace {

using vantiro::bench::Model;
using vantiro::bench::mono_ms;
using vantiro::bench::Row;

// Runs the station with args in dir, output to /dev/null; its exit code (-1 when it did not exit) and the wall time.
int run(const std::string& dir, std::vector<std::string> args, double* ms) {
  const std::string bin = std::string(VANTIRO_BIN_DIR) + "/vantiro";
  args.insert(args.begin(), bin);
  const double t0 = mono_ms();
  // The clock is already running, so the figure includes the fork, the chdir and the exec as well
  // as the program's own time.
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit, so it neither flushes stdio buffers copied from the parent
    // nor runs its exit handlers; 127 reaches the caller as a failed run.
    if (chdir(dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // execv wants a null-terminated array of writable char pointers. These point into the strings
    // of args, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *ms = mono_ms() - t0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes a copy, so the caller's order stays. An even count gives the upper middle value: of 50
// runs, index 25 after sorting. The vector must not be empty; both callers push a time before they
// look at the exit code.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<Row> rows;

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantiro-cli-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl;
  // 37 is odd, so the byte pattern does not repeat within 256 cells; k = 7 gives 259 & 0xFF = 3.
  for (int k = 0; k < vantiro::image::kImageBytes; ++k) vantiro::image::data_wri[k] = k * 37 & 0xFF;
  if (vantiro::image::wri_save((dir + "/job.wri").c_str()) != 0) return 2;
  bool all_ok = true;

  std::vector<double> shows;
  int code = 0;
  // The first failing run ends the loop, but its time is still kept, and code then fails the row
  // whatever the median is.
  for (int i = 0; i < 50 && code == 0; ++i) {
    double ms = 0;
    code = run(dir, {"show", "job.wri"}, &ms);
    shows.push_back(ms);
  }
  {
    const double m = median(shows);
    const bool ok = code == 0 && m < 5.0;
    all_ok &= ok;
    char measured[64];
    std::snprintf(measured, sizeof measured, "%.2f ms%s", m, code == 0 ? "" : " (failed)");
    rows.push_back({"show, exec to exit (median of 50)", "< 5 ms", measured, ok});
  }

  vantiro::testing::PagersimProcess sim;
  // The simulator and the write model must get the same store time, or the ratio would measure
  // their difference.
  const int store_ms = 200;
  if (!sim.start(dir, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", std::to_string(store_ms)})) {
    std::fprintf(stderr, "cli_bench: pagersim did not start\n");
    return 2;
  }
  const double floor_ms = vantiro::bench::pty_echo_floor_ms(400);
  if (floor_ms < 0) {
    std::fprintf(stderr, "cli_bench: the pty echo loop failed\n");
    return 2;
  }
  for (int delay : {50, 0}) {
    const Model m(delay, delay == 0 ? floor_ms : 0);
    struct Case {
      const char* name;
      std::vector<std::string> args;
      double model;
      int want;
    };
    const Case cases[] = {
        {"read", {"read", "-o", "out.wri"}, m.read() + m.b, 0},
        {"write with verify", {"write", "job.wri"}, m.write(store_ms) + m.b, 0},
    };
    for (const Case& c : cases) {
      // The traced pass divides by this, so the untraced pass has to come first.
      double plain = 0;
      for (bool traced : {false, true}) {
        // A copy, since the options differ per pass. A traced write at 50 becomes: write job.wri
        // -q -p LINK -d 50 --trace trace.log.
        std::vector<std::string> args = c.args;
        for (const char* a : {"-q", "-p"}) args.push_back(a);
        args.push_back(sim.link);
        args.push_back("-d");
        args.push_back(std::to_string(delay));
        if (traced) {
          args.push_back("--trace");
          args.push_back("trace.log");
        }
        // The write at $D:50 runs once, the other cases three times with the middle time taken.
        const int runs = delay == 50 && c.want == 0 && std::string(c.name) != "read" ? 1 : 3;
        std::vector<double> times;
        int rc = 0;
        for (int i = 0; i < runs && rc == 0; ++i) {
          double ms = 0;
          rc = run(dir, args, &ms);
          times.push_back(ms);
          // Each traced run thus starts without the previous trace; after an untraced run there is
          // normally nothing to remove.
          unlink((dir + "/trace.log").c_str());
        }
        const double ms = median(times);
        const double ratio = ms / c.model;
        // With a model of 1000 ms, a median of 1015 ms passes at 1.015 and 1030 ms misses at
        // 1.030.
        const bool ok = rc == c.want && ratio <= 1.02;
        all_ok &= ok;
        char what[128], measured[96];
        std::snprintf(what, sizeof what, "headless %s at $D:%d%s (model%s %.1f ms)", c.name, delay,
                      traced ? " --trace" : "", delay == 0 ? " + floor" : "", c.model);
        std::snprintf(measured, sizeof measured, "%.1f ms = %.3f%s", ms, ratio, rc == c.want ? "" : " (failed)");
        rows.push_back({what, "<= 1.02", measured, ok});
        if (!traced) {
          plain = ms;
        } else {
          // The row above holds its own strings, so both buffers can be reused. This row is for
          // information: it has no target and leaves all_ok alone.
          std::snprintf(what, sizeof what, "  --trace over none, %s at $D:%d", c.name, delay);
          std::snprintf(measured, sizeof measured, "%.3f", ms / plain);
          rows.push_back({what, "-", measured, true});
        }
      }
    }
  }
  sim.stop();
  // A failed cleanup does not change the exit status.
  if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) {
  }

  vantiro::bench::print_table(rows);
  // 1 means a missed target or a failed run; a setup that could not be completed has already
  // returned 2.
  return all_ok ? 0 : 1;
}
