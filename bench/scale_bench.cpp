// scale_bench: what the line costs on a record of five years, 10^7 rows on SQLite and 10^6 on
// the PostgreSQL server scripts/bench.sh keeps for it (VANTIRO_TEST_PG).
//
//   claim and release, in process once connected, p99 of 500     (target < 10 ms)
//   record summary, exec to exit, p99 of 20, and its peak RSS    (targets < 50 ms, < 32 MB)
//   /metrics, /orders and / of vantiro serve with 100 open orders, p99 of 100 each, 20 ms
//           apart, and the server's peak RSS                     (targets < 50 ms, < 32 MB)
// A figure whose samples pass 20 s stops there (a walk of 10^7 rows takes seconds each) and
// names how many it took.
//   write --step --order, exec to exit against build/pagersim at $D:0, a blank pager each time,
//           at 10^7 rows over the same at 10^4, paired and interleaved (target <= 1.01)
//
// The stores are bench_store.h's, built on the first run and reused after; a run adds its own
// order and a few dozen rows to them, as a line would.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/support/pagersim_process.h"
#include "bench_clock.h"
#include "bench_image.h"
#include "bench_store.h"
#include "bench_table.h"
#include "serve_process.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "record/orders.h"
#include "record/record.h"

namespace {

namespace r = vantiro::record;
using vantiro::bench::mono_ms;
using vantiro::bench::Row;

const std::string kBin = std::string(VANTIRO_BIN_DIR) + "/vantiro";

std::vector<Row> rows;
bool all_ok = true;

void add(const std::string& what, const std::string& target, const std::string& measured, bool ok) {
  rows.push_back({what, target, measured, ok});
  all_ok &= ok;
  std::fprintf(stderr, "scale_bench: %s: %s\n", what.c_str(), measured.c_str());
}

// A figure far past its target is clear after a few samples: past budget_ms each stops early.
constexpr double kBudgetMs = 20000;

template <typename... A>
std::string fmt(const char* f, A... a) {
  char b[160];
  std::snprintf(b, sizeof b, f, a...);
  return b;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

// Runs args in dir with env added, stdin and stdout on /dev/null and stderr to err (or /dev/null);
// the exit code, the wall time and the peak RSS in KiB.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir, double* ms,
        long* rss_kib = nullptr, const std::string& err = "/dev/null") {
  const double t0 = mono_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int null = open("/dev/null", O_RDWR);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  *ms = mono_ms() - t0;
  if (rss_kib) *rss_kib = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line of a child's stderr, to say why it failed.
std::string first_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line.substr(0, 200);
}

// The claim as the station makes it between the connect's acknowledge and the data: identities no
// row holds, each released at once.
void claims(const std::string& store, const std::string& target) {
  r::open_target(target.c_str(), "bench");
  std::vector<double> ms;
  bool ok = true;
  for (int i = -20; i < 500 && ok; ++i) {  // the first open migrates a store an older build made
    const std::string serial = fmt("%05d", 9999 - (i + 20) % 9000);
    const double t0 = mono_ms();
    const r::Code c = r::claim("bench:p", serial, std::to_string(3000000 + i));
    r::release("bench:p");
    if (i >= 0) ms.push_back(mono_ms() - t0);
    ok = c == r::kOk || c == r::kTaken;
  }
  r::close();
  const double p99 = quantile(ms, 0.99);
  add("claim and release at " + store + ", p99 of 500", "< 10 ms",
      ok ? fmt("%.2f ms (median %.2f)", p99, quantile(ms, 0.5)) : "failed: " + r::reason(), ok && p99 < 10);
}

void summary(const std::string& store, const std::string& target, const std::string& dir) {
  std::vector<double> ms;
  long worst = 0;
  bool ok = true;
  const double t0 = mono_ms();
  for (int i = 0; i < 21 && ok && (i < 3 || mono_ms() - t0 < kBudgetMs); ++i) {
    double t = 0;
    long rss = 0;
    const std::string err = dir + "/summary.err";
    unlink(err.c_str());
    ok = run({kBin, "record", "summary"}, {"VANTIRO_RECORD=" + target}, dir, &t, &rss, err) == 0;
    if (!ok) std::fprintf(stderr, "scale_bench: record summary: %s\n", first_line(err).c_str());
    if (i > 0) ms.push_back(t);  // the first warms the page cache
    worst = std::max(worst, rss);
  }
  const double p99 = quantile(ms, 0.99);
  add("record summary at " + store + ", exec to exit, p99", "< 50 ms",
      ok ? fmt("%.1f ms of %zu", p99, ms.size()) : "failed", ok && p99 < 50);
  add("record summary's peak RSS at " + store, "< 32 MB", fmt("%.1f MB", worst / 1024.0), ok && worst < 32 * 1024);
}

// The line's open work: kOpenOrders orders W0.., each of kOrderQuantity pagers, registered once in
// a store (an earlier run's stay): the rows' own orders, so each has its counts, but with a slot-0
// capcode range of 10^6 that no row holds yet, so each stays open.
constexpr int kOpenOrders = 100;
bool open_orders(const std::string& target, const std::string& dir) {
  std::vector<r::OrderRow> have;
  r::open_target(target.c_str(), "bench");
  const bool listed = r::list_orders(&have) == r::kOk;
  r::close();
  if (!listed) return false;
  std::vector<bool> registered(kOpenOrders, false);
  for (const r::OrderRow& o : have)
    if (o.name.size() > 1 && o.name[0] == 'W' && std::atoi(o.name.c_str() + 1) < kOpenOrders)
      registered[std::atoi(o.name.c_str() + 1)] = true;
  const std::string at = dir + "/orders";
  mkdir(at.c_str(), 0700);
  vantiro::bench::first_image();
  if (vantiro::image::wri_save((at + "/unit.wri").c_str()) != 0) return false;
  for (int k = 0; k < kOpenOrders; ++k) {
    if (registered[k]) continue;
    double ms = 0;
    const long long first = 200000000LL + 1000000LL * k;
    const std::string capcodes = fmt("%lld-%lld", first, first + 999999);
    const int rc = run({kBin, "order", "create", fmt("W%d", k), "--image", "unit.wri", "--capcodes", capcodes,
                        "--quantity", "100000"},
                       {"VANTIRO_RECORD=" + target}, at, &ms, nullptr, at + "/order.err");
    if (rc != 0) {
      std::fprintf(stderr, "scale_bench: order create W%d exit %d: %s\n", k, rc, first_line(at + "/order.err").c_str());
      return false;
    }
  }
  return true;
}

void pages(const std::string& store, const std::string& target, const std::string& dir) {
  if (!open_orders(target, dir)) {
    add("the " + std::to_string(kOpenOrders) + " open orders at " + store, "-", "could not be registered", false);
    return;
  }
  vantiro::bench::ServeProcess s;
  if (!s.start(target, dir)) {
    add("vantiro serve at " + store, "-", "did not start: " + first_line(s.err), false);
    return;
  }
  httplib::Client c("127.0.0.1", s.port);
  c.set_keep_alive(true);
  c.set_read_timeout(120, 0);
  for (const char* path : {"/metrics", "/orders", "/"}) {
    std::vector<double> ms;
    double first = 0;
    int answered = 0, bad = 0;  // a page the server could not make in time answers 503
    const double t0 = mono_ms();
    for (int i = -1; i < 100 && (i < 3 || mono_ms() - t0 < kBudgetMs); ++i) {
      const double t1 = mono_ms();
      auto res = c.Get(path);
      const double t = mono_ms() - t1;
      if (res) ++answered;
      if (!res || res->status != 200) {
        if (bad++ == 0)
          std::fprintf(stderr, "scale_bench: GET %s: %d %s\n", path, res ? res->status : -1,
                       res ? res->body.substr(0, 120).c_str() : "");
      }
      if (i < 0)
        first = t;
      else
        ms.push_back(t);
      // A scraper's pace would hide a memo's renewal behind it; 20 ms apart lets some run out.
      usleep(20000);
    }
    const double p99 = quantile(ms, 0.99);
    std::string measured = fmt("%.1f ms of %zu (median %.1f)", p99, ms.size(), quantile(ms, 0.5));
    if (bad) measured += fmt(", %d not 200", bad);
    add(std::string(path) + " at " + store + ", p99 (the first " + fmt("%.0f ms)", first), "< 50 ms",
        answered ? measured : "no answer", answered && bad == 0 && p99 < 50);
  }
  long hwm = -1;
  double cpu = 0;
  s.usage(&hwm, &cpu);
  add("vantiro serve's peak RSS at " + store + " after those", "< 32 MB", fmt("%.1f MB", hwm / 1024.0),
      hwm > 0 && hwm < 32 * 1024);
}

// One folder per store, each with its own order of the same image and settings.
struct OrderSide {
  std::string dir, target, name;
  std::vector<double> ms;
};

bool make_order(OrderSide* s, const std::string& base, const std::string& target, const std::string& label) {
  s->dir = base + "/" + label;
  s->target = target;
  s->name = fmt("B%ld", static_cast<long>(time(nullptr)));
  mkdir(s->dir.c_str(), 0700);
  // A valid first capcode (1000 in slot 0), no row's; the rest as a line's image.
  vantiro::bench::first_image();
  for (int k = 24; k < 100; ++k) vantiro::image::data_wri[k] = 'A' + k % 26;
  if (vantiro::image::wri_save((s->dir + "/unit.wri").c_str()) != 0) return false;
  std::ofstream(s->dir + "/vantiro.ini") << "$C:0\n$D:0\n$R:AAAAAA\n$A:0\n$O:3\n$M:1\n$S:1\n$I:1\n$W:1\n";
  double ms = 0;
  const std::string err = s->dir + "/order.err";
  const int rc = run({kBin, "order", "create", s->name, "--image", "unit.wri", "--serials", "00001-09999",
                      "--quantity", "5000"},
                     {"VANTIRO_RECORD=" + target}, s->dir, &ms, nullptr, err);
  if (rc != 0) std::fprintf(stderr, "scale_bench: order create exit %d: %s\n", rc, first_line(err).c_str());
  return rc == 0;
}

void order_cycles(const std::string& base, const std::string& small, const std::string& big) {
  const std::string what = "write --step --order cycle at 10^7 rows over 10^4 (SQLite, $D:0)";
  vantiro::testing::PagersimProcess sim;
  OrderSide sides[2];
  if (!make_order(&sides[0], base, small, "small") || !make_order(&sides[1], base, big, "big") ||
      !sim.start(base, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", "200"})) {
    add(what, "<= 1.01", "could not be set up", false);
    return;
  }
  bool ok = true;
  // Pairs in alternating order, so that a drift of the shared machine touches both alike; the first
  // pair warms each store's pages and skips the identities earlier runs spent.
  for (int i = -1; i < 16 && ok; ++i) {
    for (int k = 0; k < 2 && ok; ++k) {
      OrderSide& s = sides[(i + k) % 2 == 0 ? 0 : 1];
      sim.new_pager();
      double ms = 0;
      unlink((s.dir + "/write.err").c_str());
      const int rc = run({kBin, "write", "--step", "--order", s.name, "-q", "-p", sim.link},
                         {"VANTIRO_RECORD=" + s.target}, s.dir, &ms, nullptr, s.dir + "/write.err");
      if (rc != 0) std::fprintf(stderr, "scale_bench: write --order exit %d: %s\n", rc, first_line(s.dir + "/write.err").c_str());
      ok = rc == 0;
      if (i >= 0) s.ms.push_back(ms);
    }
  }
  const double a = quantile(sides[0].ms, 0.5), b = quantile(sides[1].ms, 0.5);
  add(what, "<= 1.01", ok ? fmt("%.1f / %.1f ms = %.3f", b, a, b / a) : "a write failed", ok && b / a <= 1.01);
}

// SCALE_BENCH_ONLY=claims,pages (say) runs only those parts: claims, summary, pages, order.
bool part(const char* name) {
  const char* only = std::getenv("SCALE_BENCH_ONLY");
  return !only || !*only || std::string(only).find(name) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  // scale_bench --stores: only builds the stores (and the PostgreSQL one when VANTIRO_TEST_PG is set).
  if (argc == 2 && std::string(argv[1]) == "--stores") {
    std::string p;
    const char* pg = std::getenv("VANTIRO_TEST_PG");
    return vantiro::bench::sqlite_store(10000, &p) && vantiro::bench::sqlite_store(1000000, &p) &&
                   vantiro::bench::sqlite_store(10000000, &p) &&
                   (!pg || !*pg || vantiro::bench::pg_store(pg, 1000000, &p))
               ? 0
               : 1;
  }
  char tmpl[] = "/tmp/vantiro-scale-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl;
  std::string small, big;
  const bool have = vantiro::bench::sqlite_store(10000, &small) && vantiro::bench::sqlite_store(10000000, &big);
  if (!have) {
    add("the SQLite stores of 10^4 and 10^7 rows", "-", "not built", false);
  } else {
    if (part("claims")) claims("10^7 rows (SQLite)", big);
    if (part("summary")) summary("10^7 rows (SQLite)", big, dir);
    if (part("pages")) pages("10^7 rows (SQLite)", big, dir);
    if (part("order")) order_cycles(dir, small, big);
  }
  const char* pg = std::getenv("VANTIRO_TEST_PG");
  std::string pg_big;
  if (!pg || !*pg) {
    add("the PostgreSQL rows", "-", "skipped: VANTIRO_TEST_PG unset", true);
  } else if (!vantiro::bench::pg_store(pg, 1000000, &pg_big)) {
    add("the PostgreSQL store of 10^6 rows", "-", "not built", false);
  } else {
    if (part("claims")) claims("10^6 rows (PostgreSQL)", pg_big);
    if (part("summary")) summary("10^6 rows (PostgreSQL)", pg_big, dir);
    if (part("pages")) pages("10^6 rows (PostgreSQL)", pg_big, dir);
  }
  vantiro::bench::print_table(rows, 66, 8, 30);
  if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) {
  }
  return all_ok ? 0 : 1;
}
