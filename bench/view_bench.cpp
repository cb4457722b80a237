// view_bench: the line view and record list on a long record.
//
//   record list of 100,000 rows: peak RSS (target < 16 MiB) and wall time over
//           sqlite3 running the same SELECT into the same /dev/null (target <= 1.5)
//   /api/summary and /failures at 100,000 rows, p99 of 200 requests, on SQLite
//           and on the PostgreSQL server scripts/with-postgres.sh starts
//           (VANTIRO_TEST_PG; target < 50 ms), back to back and 100 ms apart
//           (so the server's 1 s memo runs out and is walked again behind
//           them); and, as a figure, the first request, which waits for the walk
//   the Line page with 16 ports, p99 of 200 requests (target < 20 ms)
//   a live row's update on each store, p99 of 200 (state changes, so none is skipped)
//   a headless write --step cycle at line speed with serve running and a
//           client loading the Line page every second, over the same cycle
//           without serve (target <= 1.01); both keep their live rows
//   the server while 8 stations write in loops and a browser-like client
//           loads the Line page every second: peak RSS (< 30 MB) and CPU
//           over the wall time (< 2 % of a core)
//
// The rows are put in with one bulk statement per store after the record
// layer has made the schema; they are what a line makes: 16 ports, 4 % FAIL
// over four texts, both images on every write.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/pagersim_process.h"
#include "bench_clock.h"
#include "bench_table.h"
#include "serve_process.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "record/record.h"
#include "record/session.h"
#include "record/store.h"
#include "record/tallies.h"
#include "record/views.h"

namespace {

namespace r = vantiro::record;
using vantiro::bench::mono_ms;
using vantiro::bench::Row;

constexpr int kRows = 100000;
const std::string kBin = std::string(VANTIRO_BIN_DIR) + "/vantiro";

std::vector<Row> table;
bool all_ok = true;

void add(const std::string& what, const std::string& target, const std::string& measured, bool ok) {
  table.push_back({what, target, measured, ok});
  all_ok &= ok;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

// The rows as one INSERT ... SELECT over a counter, in words both stores know.
std::string bulk_sql(const std::string& counter_from) {
  const std::string img = "X'" + std::string(256, 'A') + "'";
  return "INSERT INTO records (uuid, at, at_ms, ms, station, port, mode, operation, result, text, serial_no, cap0, "
         "cap1, cap2, cap3, cap4, cap5, image_sent, image_received, version_text) SELECT 'u' || n, "
         "'2026-01-01T00:00:00.000Z', 1798000000000 + n * 500, 4200, 'line-' || (n % 4), '/dev/ttyUSB' || (n % 16 / "
         "4), 'factory', 'write', CASE WHEN n % 25 = 0 THEN 5 ELSE 7 END, CASE WHEN n % 25 = 0 THEN (CASE n % 4 WHEN "
         "0 THEN '!! Data error !!' WHEN 1 THEN '!! No acknowledge code !!' WHEN 2 THEN '!! No connection !!' ELSE "
         "'!! No data !!' END) ELSE 'Data write end' END, substr('0000000' || n, -7, 7), substr('000000000' || (1000000 "
         "+ n), -9, 9), '', '', '', '', '', " + img + ", " + img + ", NULL " + counter_from;
}

bool fill_sqlite(const std::string& path) {
  r::reset();
  r::open_target(path.c_str(), "bench");
  r::Entry e = r::start(r::Mode::factory, r::Operation::write, "/dev/ttyUSB0");
  if (r::append(e) != r::kOk) return false;
  r::close();
  r::reset();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // The rows go in behind the record's back, so their running counts are made again from them, as
  // `record reindex` makes them: else every summary would count one row.
  const std::string sql = "BEGIN; WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
                          std::to_string(kRows - 1) + ") " + bulk_sql("FROM c") + "; " + r::kReindexScript + " COMMIT;";
  char* msg = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "view_bench: %s\n", msg ? msg : "?");
  sqlite3_free(msg);
  sqlite3_close(db);
  return ok;
}

bool fill_pg(const std::string& conninfo) {
  r::reset();
  r::open_target(conninfo.c_str(), "bench");
  r::Entry e = r::start(r::Mode::factory, r::Operation::write, "/dev/ttyUSB0");
  if (r::append(e) != r::kOk) return false;
  r::close();
  r::reset();
  const std::unique_ptr<r::store::Connection> pg = r::store::pg_connection();
  pg->set_deadline(r::store::mono_ms() + 120000);
  bool fresh = false;
  r::store::Error err;
  std::string sql = bulk_sql("FROM generate_series(1, " + std::to_string(kRows - 1) + ") AS n");
  sql = std::regex_replace(sql, std::regex("X'(A+)'"), "decode('$1', 'hex')");
  sql = std::regex_replace(sql, std::regex("substr\\(('0+') \\|\\| (\\([^)]*\\)|n), -(\\d), \\d\\)"),
                           "lpad(($2)::text, $3, '0')");
  const bool ok = pg->connect(conninfo, r::store::Open{}, &fresh, &err) &&
                  pg->script("SET statement_timeout = 0", &err) && pg->script(sql.c_str(), &err) &&
                  pg->script("ANALYZE records", &err) && pg->script(r::kReindexScript, &err) &&
                  pg->script("ANALYZE", &err);
  if (!ok) std::fprintf(stderr, "view_bench: %s\n", err.text.c_str());
  return ok;
}

// Runs argv with stdout to /dev/null; wall ms, and the child's peak RSS in KiB.
int run(std::vector<std::string> args, double* ms, long* rss_kib, const char* record = nullptr,
        const char* cwd = nullptr) {
  const double t0 = mono_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    if (record) setenv("VANTIRO_RECORD", record, 1);
    if (cwd && chdir(cwd) != 0) _exit(127);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  *ms = mono_ms() - t0;
  *rss_kib = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void list_rows(const std::string& db) {
  // The columns record list reads, whatever rows have gained since.
  const std::string select = std::string("SELECT ") + vantiro::record::kColumns + " FROM records ORDER BY at_ms, id";
  struct Form {
    const char* name;
    const char* flag;
  };
  for (const Form f : {Form{"text", nullptr}, Form{"--json", "--json"}}) {
    std::vector<double> ours, theirs;
    long rss = 0, peak = 0;
    int rc = 0;
    for (int i = 0; i < 5; ++i) {
      double ms = 0;
      std::vector<std::string> a = {kBin, "record", "list"};
      if (f.flag) a.push_back(f.flag);
      rc |= run(a, &ms, &rss, db.c_str());
      ours.push_back(ms);
      peak = std::max(peak, rss);
      long other = 0;
      std::vector<std::string> s = {"sqlite3", f.flag ? "-json" : "-list", db, select};
      rc |= run(s, &ms, &other);
      theirs.push_back(ms);
    }
    // The fastest of five: other work on the machine only ever adds time.
    const double o = quantile(ours, 0), t = quantile(theirs, 0);
    char what[128], measured[96];
    std::snprintf(what, sizeof what, "record list %s, 100,000 rows: peak RSS", f.name);
    std::snprintf(measured, sizeof measured, "%.1f MiB%s", peak / 1024.0, rc ? " (failed)" : "");
    add(what, "< 16 MiB", measured, rc == 0 && peak < 16 * 1024);
    std::snprintf(what, sizeof what, "record list %s over sqlite3 %s, same SELECT", f.name, f.flag ? "-json" : "-list");
    std::snprintf(measured, sizeof measured, "%.0f / %.0f ms = %.2f", o, t, o / t);
    add(what, "<= 1.5", measured, rc == 0 && o / t <= 1.5);
  }
}

// vantiro serve on a free port for record; its pid and port.
using Server = vantiro::bench::ServeProcess;

// p99 of n GETs of path, each on a kept-alive connection; false when any was not 200.
bool p99(int port, const std::string& path, int n, double* out) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const double t0 = mono_ms();
    auto res = c.Get(path);
    ms.push_back(mono_ms() - t0);
    if (!res || res->status != 200) {
      std::fprintf(stderr, "view_bench: GET %s: %d\n", path.c_str(), res ? res->status : -1);
      return false;
    }
  }
  *out = quantile(ms, 0.99);
  return true;
}

// p99 of GETs of path 100 ms apart for 3 s: the memo runs out and is walked again behind them.
bool spaced_p99(int port, const std::string& path, double* out) {
  std::vector<double> ms;
  for (int i = 0; i < 30; ++i) {
    double one = 0;
    if (!p99(port, path, 1, &one)) return false;
    ms.push_back(one);
    usleep(100000);
  }
  *out = quantile(ms, 0.99);
  return true;
}

void pages(const char* store, const std::string& record, const std::string& dir) {
  Server s;
  if (!s.start(record, dir)) {
    add(std::string("serve on ") + store, "-", "did not start", false);
    return;
  }
  for (const char* path : {"/api/summary", "/failures?period=all"}) {
    char what[128], measured[64];
    double first = 0, ms = 0, spaced = 0;
    const bool got_first = p99(s.port, path, 1, &first);
    std::snprintf(what, sizeof what, "  %s on %s, first request (the walk itself)", path, store);
    std::snprintf(measured, sizeof measured, got_first ? "%.1f ms" : "failed", first);
    add(what, "-", measured, got_first);
    const bool got = p99(s.port, path, 200, &ms);
    std::snprintf(what, sizeof what, "%s at 100,000 rows on %s, p99 of 200", path, store);
    std::snprintf(measured, sizeof measured, got ? "%.1f ms" : "failed", ms);
    add(what, "< 50 ms", measured, got && ms < 50);
    const bool got_spaced = spaced_p99(s.port, path, &spaced);
    std::snprintf(what, sizeof what, "%s on %s, p99 of 30 at 100 ms", path, store);
    std::snprintf(measured, sizeof measured, got_spaced ? "%.1f ms" : "failed", spaced);
    add(what, "< 50 ms", measured, got_spaced && spaced < 50);
  }
  s.stop();
}

void line_page(const std::string& dir) {
  const std::string db = dir + "/line.db";
  r::reset();
  r::open_target(db.c_str(), "bench");
  r::Entry e = r::start(r::Mode::factory, r::Operation::write, "/dev/ttyUSB0");
  r::append(e);
  r::close();
  r::reset();
  r::LiveWriter* w = r::open_live(db.c_str(), "bench");
  for (int p = 0; p < 16; ++p) {
    r::Live l;
    l.station = "line-1";
    l.port = "/dev/ttyUSB" + std::to_string(p);
    l.state = static_cast<r::LiveState>(p % r::kLiveStates);
    l.percent = 40;
    l.serial_no = "0000" + std::to_string(100 + p);
    l.capcode = "0001000";
    r::live_update(w, l);
  }
  r::close_live(w);
  Server s;
  double ms = 0;
  const bool got = s.start(db, dir) && p99(s.port, "/", 200, &ms);
  char measured[64];
  std::snprintf(measured, sizeof measured, got ? "%.2f ms" : "failed", ms);
  add("Line page with 16 ports, p99 (request to last byte)", "< 20 ms", measured, got && ms < 20);
  s.stop();
}

// Eight stations writing in loops against pagersims, the server watched while a client loads the Line page each second.
void under_load(const std::string& dir) {
  const std::string db = dir + "/load.db";
  r::reset();
  r::open_target(db.c_str(), "bench");
  r::Entry e = r::start(r::Mode::factory, r::Operation::write, "/dev/ttyUSB0");
  r::append(e);
  r::close();
  r::reset();
  std::vector<std::unique_ptr<vantiro::testing::PagersimProcess>> sims;
  for (int p = 0; p < 8; ++p) {
    const std::string sub = dir + "/port" + std::to_string(p);
    mkdir(sub.c_str(), 0700);
    for (int k = 0; k < vantiro::image::kImageBytes; ++k) vantiro::image::data_wri[k] = 0;
    vantiro::image::wri_save((sub + "/unit.wri").c_str());
    auto sim = std::make_unique<vantiro::testing::PagersimProcess>();
    if (!sim->start(sub, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", "200", "--char-us", "0"})) {
      add("server under 8 writing ports", "-", "pagersim did not start", false);
      return;
    }
    sims.push_back(std::move(sim));
  }
  Server s;
  if (!s.start(db, dir)) {
    add("server under 8 writing ports", "-", "serve did not start", false);
    return;
  }
  constexpr double kSeconds = 15;
  std::vector<pid_t> loops;
  for (int p = 0; p < 8; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string sub = dir + "/port" + std::to_string(p);
      if (chdir(sub.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setenv("VANTIRO_RECORD", db.c_str(), 1);
      setenv("VANTIRO_STATION", ("line-" + std::to_string(p)).c_str(), 1);
      const double end = mono_ms() + kSeconds * 1000;
      while (mono_ms() < end) {
        const pid_t w = fork();
        if (w == 0) {
          execl(kBin.c_str(), kBin.c_str(), "write", "-q", "-d", "0", "-p", sims[p]->link.c_str(),
                "unit.wri", nullptr);
          _exit(127);
        }
        waitpid(w, nullptr, 0);
      }
      _exit(0);
    }
    loops.push_back(pid);
  }
  long hwm0 = 0;
  double cpu0 = 0;
  s.usage(&hwm0, &cpu0);
  const double t0 = mono_ms();
  httplib::Client c("127.0.0.1", s.port);
  bool ok = true;
  while (mono_ms() - t0 < kSeconds * 1000) {
    for (const char* path : {"/", "/api/live"}) {
      auto res = c.Get(path);
      ok &= res && res->status == 200;
    }
    usleep(1000000);
  }
  long hwm = 0;
  double cpu = 0;
  s.usage(&hwm, &cpu);
  const double wall = mono_ms() - t0;
  for (pid_t p : loops) waitpid(p, nullptr, 0);
  std::vector<r::Entry> rows;
  r::open_target(db.c_str(), "bench");
  r::list(r::Filter{}, &rows);
  r::reset();
  s.stop();
  for (auto& sim : sims) sim->stop();
  char measured[96];
  std::snprintf(measured, sizeof measured, "%.1f MB (%zu rows written)%s", hwm * 1024 / 1e6, rows.size() - 1,
                ok ? "" : " (a page failed)");
  add("serve's peak RSS, 8 ports writing, Line page every 1 s", "< 30 MB", measured, ok && hwm * 1024 < 30e6);
  std::snprintf(measured, sizeof measured, "%.2f %% of a core", 100.0 * (cpu - cpu0) / wall);
  add("serve's CPU, 8 ports writing, Line page every 1 s", "< 2 %", measured, ok && (cpu - cpu0) / wall < 0.02);
}

void live_updates(const char* store, const std::string& target) {
  r::LiveWriter* w = r::open_live(target.c_str(), "bench");
  std::vector<double> ms;
  bool ok = w != nullptr;
  for (int i = 0; i < 200 && ok; ++i) {
    r::Live l;
    l.station = "line-1";
    l.port = "/dev/ttyUSB" + std::to_string(i % 16);
    l.state = i / 16 % 2 ? r::LiveState::writing : r::LiveState::verifying;
    const double t0 = mono_ms();
    ok = r::live_update(w, l);
    ms.push_back(mono_ms() - t0);
  }
  r::close_live(w);
  char what[96], measured[64];
  std::snprintf(what, sizeof what, "live row update on %s, p99 of 200", store);
  std::snprintf(measured, sizeof measured, ok ? "%.2f ms" : "failed", quantile(ms, 0.99));
  add(what, "-", measured, ok);
}

// Median ms of n headless write --step cycles on one port at line speed; serve may be watching the same record.
double write_cycles(const std::string& dir, const std::string& db, const vantiro::testing::PagersimProcess& sim, int n,
                    bool* ok) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    double t = 0;
    long rss = 0;
    *ok &= sim.new_pager();  // the operator's swap is no part of the cycle
    const int rc =
        run({kBin, "write", "--step", "-q", "-d", "0", "-p", sim.link, "unit.wri"}, &t, &rss, db.c_str(), dir.c_str());
    *ok &= rc == 0;
    ms.push_back(t);
  }
  return quantile(ms, 0.5);
}

void cycle_with_serve(const std::string& dir) {
  const std::string sub = dir + "/cycle";
  mkdir(sub.c_str(), 0700);
  const std::string db = sub + "/cycle.db";
  vantiro::image::reset();
  for (int k = 24; k < 100; ++k) vantiro::image::data_wri[k] = 'A' + k % 26;
  vantiro::image::wri_save((sub + "/unit.wri").c_str());
  // write --step refuses to step nothing: the serial number steps, as on a line (slot 0 holds no capcode to step).
  std::ofstream(sub + "/vantiro.ini") << "$C:0\n$D:0\n$R:AAAAAA\n$A:0\n$O:3\n$M:1\n$S:1\n$I:0\n$W:1\n";
  vantiro::testing::PagersimProcess sim;
  if (!sim.start(sub, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", "200"})) {
    add("write cycle with serve", "-", "pagersim did not start", false);
    return;
  }
  bool ok = true;
  write_cycles(sub, db, sim, 1, &ok);  // makes the record
  const double alone = write_cycles(sub, db, sim, 9, &ok);
  Server s;
  ok &= s.start(db, sub);
  bool watching = true;
  std::thread client([&] {
    httplib::Client c("127.0.0.1", s.port);
    while (watching) {
      c.Get("/");
      c.Get("/api/live");
      for (int i = 0; i < 10 && watching; ++i) usleep(100000);
    }
  });
  const double watched = write_cycles(sub, db, sim, 9, &ok);
  watching = false;
  client.join();
  s.stop();
  sim.stop();
  char measured[96];
  std::snprintf(measured, sizeof measured, "%.1f / %.1f ms = %.3f%s", watched, alone, watched / alone,
                ok ? "" : " (a write failed)");
  add("write --step cycle, serve + Line page each 1 s, over without", "<= 1.01", measured,
      ok && watched / alone <= 1.01);
}

}  // namespace

int main(int argc, char** argv) {
  // view_bench --fill DB [CONNINFO]: only makes the long record(s), to look at by hand.
  if (argc >= 3 && std::string(argv[1]) == "--fill") return fill_sqlite(argv[2]) && (argc < 4 || fill_pg(argv[3])) ? 0 : 1;
  char tmpl[] = "/tmp/vantiro-view-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl;
  const std::string db = dir + "/big.db";
  if (!fill_sqlite(db)) {
    add("100,000 rows on SQLite", "-", "could not be made", false);
  } else {
    list_rows(db);
    pages("SQLite", db, dir);
  }
  const char* pg = std::getenv("VANTIRO_TEST_PG");
  if (!pg || !*pg) {
    add("/api/summary, /failures on PostgreSQL", "-", "skipped: VANTIRO_TEST_PG unset", true);
  } else if (!fill_pg(pg)) {
    add("100,000 rows on PostgreSQL", "-", "could not be made", false);
  } else {
    pages("PostgreSQL", pg, dir);
  }
  live_updates("SQLite", db);
  if (pg && *pg) live_updates("PostgreSQL", pg);
  line_page(dir);
  cycle_with_serve(dir);
  under_load(dir);
  if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) {
  }
  vantiro::bench::print_table(table);
  return all_ok ? 0 : 1;
}
