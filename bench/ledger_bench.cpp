// ledger_bench: a unit's history and an order's handover at 10^6 rows.
//
// The store (build-bench/ledger-1e6.db, SQLite) is made once, outside the
// tests, and kept for the next run: 10^6 write rows with both images, 100
// orders of 10,000 rows, serial numbers 00000..99999 written ten times each,
// so the newest PASS of every pager is in the last ten orders. Rows:
//   record history SERIAL, the whole command                       target < 50 ms
//   record export --order O95 over sqlite3 running export's own SELECT
//   into the same /dev/null, the fastest of five each              target <= 1.5
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_table.h"
#include "record/ledger.h"
#include "record/record.h"

namespace {

namespace r = vantiro::record;
using vantiro::bench::mono_ms;

constexpr long long kRows = 1000000;
const std::string kBin = std::string(VANTIRO_BIN_DIR) + "/vantiro";

bool make_store(const std::string& path) {
  r::reset();
  r::open_target(path.c_str(), "bench");
  r::Entry e = r::start(r::Mode::factory, r::Operation::read, "/dev/ttyUSB0");
  if (r::append(e) != r::kOk) return false;  // the schema, migrated as a station would
  r::reset();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const std::string img = "X'" + std::string(256, 'C') + "'";
  const std::string sql =
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(kRows) +
      ") INSERT INTO records (uuid, at, at_ms, ms, station, port, mode, operation, result, text, serial_no, cap0, cap1, "
      "cap2, cap3, cap4, cap5, image_sent, image_received, \"order\", \"operator\", job_sha256, customer) SELECT 'l' || "
      "n, '2026-01-01T00:00:00.000Z', 1798000000000 + n * 500, 4200, 'line-' || (n % 4), '/dev/ttyUSB' || (n % 4), "
      "'factory', 'write', CASE WHEN n % 25 = 0 THEN 5 ELSE 7 END, 'Data write end', substr('00000' || (n % 100000), "
      "-5, 5), substr('000000000' || (1000000 + n), -9, 9), '', '', '', '', '', " + img + ", " + img +
      ", 'O' || (n / 10000), 'Ann', '" + std::string(64, 'a') + "', 'C' || (n / 10000 % 7) FROM c";
  char* msg = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK &&
                  sqlite3_exec(db, "ANALYZE", nullptr, nullptr, &msg) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "ledger_bench: %s\n", msg ? msg : "?");
  sqlite3_free(msg);
  sqlite3_close(db);
  return ok;
}

// The wall time of argv with stdout to /dev/null; -1 when it failed.
double timed(const std::vector<std::string>& args, const std::string& record) {
  const double t0 = mono_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("VANTIRO_RECORD", record.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = mono_ms() - t0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double fastest(const std::vector<std::string>& args, const std::string& record) {
  double best = -1;
  for (int i = 0; i < 5; ++i) {
    const double ms = timed(args, record);
    if (ms < 0) return -1;
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

}  // namespace

int main() {
  mkdir("build-bench", 0755);
  const std::string db = "build-bench/ledger-1e6.db";
  struct stat st {};
  if (stat(db.c_str(), &st) != 0) {
    std::fprintf(stderr, "ledger_bench: making %s once (10^6 rows)\n", db.c_str());
    if (!make_store(db)) return 2;
  }
  std::vector<vantiro::bench::Row> rows;
  char measured[96];
  const double history = fastest({kBin, "record", "history", "50123"}, db);
  std::snprintf(measured, sizeof measured, "%.1f ms", history);
  rows.push_back({"record history SERIAL at 10^6 rows, the whole command", "< 50 ms", measured,
                  history >= 0 && history < 50});

  // export's own SELECT, its one parameter written in, as sqlite3 runs it.
  r::CurrentFilter f;
  f.order = "O95";
  std::vector<r::store::Param> p;
  std::string select = r::current_sql(f, &p);
  select.replace(select.find("$1"), 2, "'O95'");
  const double ours = fastest({kBin, "record", "export", "--order", "O95"}, db);
  const double theirs = fastest({"sqlite3", "-csv", db, select}, db);
  std::snprintf(measured, sizeof measured, "%.0f / %.0f ms = %.2f", ours, theirs, theirs > 0 ? ours / theirs : 0);
  rows.push_back({"record export --order (10,000 pagers) over sqlite3, same SELECT", "<= 1.5", measured,
                  ours >= 0 && theirs > 0 && ours / theirs <= 1.5});
  vantiro::bench::print_table(rows, 64, 10, 28);
  return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.met; }) ? 0 : 1;
}
