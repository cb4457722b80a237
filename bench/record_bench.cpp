// record_bench: the production record's latency on both stores.
//
// A record append (a factory write with both images), p50 and p99 over 500,
// on SQLite in a temporary folder (target p99 < 5 ms) and on the local
// PostgreSQL server that scripts/with-postgres.sh starts (VANTIRO_TEST_PG,
// target p99 < 10 ms). Then claim and step under contention: 4 processes
// start from the same image and each programs 25 pagers (the guard's claim, then
// the PASS append); the figure is the claim's p50 / p99 once connected and
// the run's pagers per second.
#include <libpq-fe.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_table.h"
#include "capcode/capcode.h"
#include "capcode/increments.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "record/record.h"
#include "../tests/support/production_loop.h"

namespace {

namespace r = vantiro::record;

using vantiro::bench::mono_ms;
using vantiro::bench::Row;

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

void start_image() {
  vantiro::image::reset();
  vantiro::settings::reset();
  vantiro::capcode::reset();
  for (int i = 24; i < 100; ++i) vantiro::image::data_wri[i] = 'A' + i % 26;
  vantiro::capcode::capcode_convert();
  vantiro::capcode::capcode[0] = 1000;
  vantiro::capcode::capcode_change();
  vantiro::settings::current.sn_inc = 1;
  vantiro::settings::current.cap_inc = 1;
}

std::vector<Row> rows;

bool appends(const char* name, const std::string& target, double p99_target) {
  start_image();
  r::open_target(target.c_str(), "bench");
  std::vector<double> ms;
  for (int i = 0; i < 520; ++i) {
    r::Entry e = vantiro::testing::pass_entry("bench");
    const double t0 = mono_ms();
    const r::Code c = r::append(e);
    const double t = mono_ms() - t0;
    if (c != r::kOk) {
      std::fprintf(stderr, "record_bench: %s append: %s\n", name, r::reason().c_str());
      return false;
    }
    if (i >= 20) ms.push_back(t);  // the first ones create the schema
    vantiro::capcode::serial_no_inc();
  }
  r::close();
  char what[96], measured[96], tgt[32];
  std::snprintf(what, sizeof what, "record append, %s", name);
  std::snprintf(measured, sizeof measured, "p50 %.2f ms, p99 %.2f ms", quantile(ms, 0.5), quantile(ms, 0.99));
  std::snprintf(tgt, sizeof tgt, "p99 < %.0f ms", p99_target);
  const bool ok = quantile(ms, 0.99) < p99_target;
  rows.push_back({what, tgt, measured, ok});
  return ok;
}

// Each child writes its claim latencies (ms) to the pipe as doubles.
bool contention(const char* name, const std::string& target) {
  start_image();
  r::open_target(target.c_str(), "bench");
  r::drain();  // schema first, so the race is about claims
  r::close();
  int fds[2];
  if (pipe(fds) != 0) return false;
  const double t0 = mono_ms();
  std::vector<pid_t> kids;
  for (int k = 0; k < 4; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      r::open_target(target.c_str(), "bench");
      std::vector<double> ms;
      const int rc = vantiro::testing::run_station("bench-" + std::to_string(k), 25, 0, &ms);
      for (double t : ms)
        if (write(fds[1], &t, sizeof t) != sizeof t) _exit(3);
      _exit(rc);
    }
    kids.push_back(pid);
  }
  ::close(fds[1]);
  std::vector<double> ms;
  for (double t; read(fds[0], &t, sizeof t) == sizeof t;) ms.push_back(t);
  ::close(fds[0]);
  bool ok = true;
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok &= WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double wall = mono_ms() - t0;
  char what[96], measured[96];
  std::snprintf(what, sizeof what, "claim and step, 4 processes x 25, %s", name);
  std::snprintf(measured, sizeof measured, "p50 %.2f ms, p99 %.2f ms, %.0f/s", quantile(ms, 0.5), quantile(ms, 0.99),
                100000.0 / wall);
  rows.push_back({what, "-", measured, ok && ms.size() == 96});
  return ok;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantiro-record-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 2;
  bool ok = appends("SQLite", "", 5);
  ok &= contention("SQLite", "contention.db");
  const char* pg = std::getenv("VANTIRO_TEST_PG");
  if (pg && *pg) {
    ok &= appends("PostgreSQL (local)", pg, 10);
    // A clean record for the race: the appends above hold serial numbers already.
    std::string fresh = std::string(pg) + " options='-csearch_path=contention'";
    PGconn* admin = PQconnectdb(pg);
    PGresult* res = PQexec(admin, "CREATE SCHEMA contention");
    const bool made = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    PQfinish(admin);
    if (made)
      ok &= contention("PostgreSQL (local)", fresh);
    else
      rows.push_back({"claim and step, PostgreSQL", "-", "no schema for the race", false});
  } else {
    rows.push_back({"record on PostgreSQL", "-", "skipped: VANTIRO_TEST_PG unset", true});
  }
  std::string cleanup = std::string("rm -rf '") + tmpl + "'";
  if (chdir("/") != 0 || std::system(cleanup.c_str()) != 0) {
  }
  vantiro::bench::print_table(rows, 50, 14, 36);
  return ok ? 0 : 1;
}
