// lean_bench: what the station costs a process, and the record's per-pager and summary figures
// on a long record.
//
//   --version, show        exec to exit, median of 30, over sqlite3 :memory: .quit (target <= 1.5)
//   claim at 10^6 rows     one claim and its release on the store, p99 of 200 (target < 10 ms)
//   record summary at 10^6 exec to exit and its peak RSS (targets < 50 ms, < 32 MB)
//
// The store of 10^6 rows is bench_store.h's, built once under this build's folder and reused;
// scale_bench times the same figures at 10^7.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_store.h"
#include "bench_table.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "record/record.h"

namespace {

using vantiro::bench::mono_ms;
using vantiro::bench::Row;
namespace r = vantiro::record;

std::vector<Row> rows;
bool all_ok = true;

void add(const std::string& what, const std::string& target, const std::string& measured, bool ok) {
  rows.push_back({what, target, measured, ok});
  all_ok &= ok;
}

// Runs bin with args in dir, every stream on /dev/null; the exit code, the wall time and the peak RSS in kB.
int run(const std::string& dir, const std::string& bin, std::vector<std::string> args, double* ms, long* rss_kb,
        const std::string& record = "") {
  args.insert(args.begin(), bin);
  const double t0 = mono_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!record.empty()) setenv("VANTIRO_RECORD", record.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(bin.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  *ms = mono_ms() - t0;
  if (rss_kb) *rss_kb = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median_of(const std::string& dir, const std::string& bin, const std::vector<std::string>& args, int n,
                 int* code) {
  std::vector<double> v;
  *code = 0;
  for (int i = 0; i < n && *code == 0; ++i) {
    double ms = 0;
    *code = run(dir, bin, args, &ms, nullptr);
    v.push_back(ms);
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantiro-lean-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl;
  const std::string bin = std::string(VANTIRO_BIN_DIR) + "/vantiro";
  for (int k = 0; k < vantiro::image::kImageBytes; ++k) vantiro::image::data_wri[k] = k * 37 & 0xFF;
  if (vantiro::image::wri_save((dir + "/job.wri").c_str()) != 0) return 2;

  int code = 0, base_code = 0;
  const double base = median_of(dir, "sqlite3", {":memory:", ".quit"}, 30, &base_code);
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"--version", {"--version"}}, {"show", {"show", "job.wri"}}}) {
    const double m = median_of(dir, bin, args, 30, &code);
    char measured[80];
    std::snprintf(measured, sizeof measured, "%.2f ms / %.2f ms = %.2f", m, base, m / base);
    add("vantiro " + name + ", exec to exit, over sqlite3 :memory: .quit", "<= 1.5", measured,
        code == 0 && base_code == 0 && m / base <= 1.5);
  }

  std::string big;
  if (!vantiro::bench::sqlite_store(1000000, &big)) {
    add("the store of 10^6 rows", "-", "not built", false);
  } else {
    r::open_target(big.c_str(), "bench");
    std::vector<double> claims;
    for (int i = 0; i < 200; ++i) {
      char serial[8];
      std::snprintf(serial, sizeof serial, "%05d", 100000 - 1 - i);  // identities no row holds... or one does
      const double t0 = mono_ms();
      const r::Code c = r::claim("bench:p", serial, std::to_string(9000000 + i));
      r::release("bench:p");
      claims.push_back(mono_ms() - t0);
      if (c != r::kOk && c != r::kTaken) {
        claims.clear();
        break;
      }
    }
    r::close();
    std::sort(claims.begin(), claims.end());
    const double p99 = claims.empty() ? -1 : claims[claims.size() * 99 / 100];
    char measured[64];
    std::snprintf(measured, sizeof measured, "%.2f ms p99 (median %.2f)", p99,
                  claims.empty() ? -1 : claims[claims.size() / 2]);
    add("claim and release at 10^6 rows (SQLite)", "< 10 ms", claims.empty() ? "failed" : measured,
        !claims.empty() && p99 < 10);

    std::vector<double> times;
    long rss = 0, worst_rss = 0;
    for (int i = 0; i < 5; ++i) {
      double ms = 0;
      code = run(dir, bin, {"record", "summary"}, &ms, &rss, big);
      times.push_back(ms);
      worst_rss = std::max(worst_rss, rss);
    }
    std::sort(times.begin(), times.end());
    std::snprintf(measured, sizeof measured, "%.0f ms worst of 5%s", times.back(), code == 0 ? "" : " (failed)");
    add("record summary at 10^6 rows (SQLite)", "< 50 ms", measured, code == 0 && times.back() < 50);
    std::snprintf(measured, sizeof measured, "%.1f MB", worst_rss / 1024.0);
    add("record summary's peak RSS at 10^6 rows", "< 32 MB", measured, worst_rss < 32 * 1024);
  }
  vantiro::bench::print_table(rows);
  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) {
  }
  return all_ok ? 0 : 1;
}
