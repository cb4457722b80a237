// outbox_bench: the hand-off to the factory's systems.
//
//   vantiro outbox --once over 2,000 waiting rows of a SQLite record, to a
//           webhook receiver in this process and to Debian's mosquitto on a
//           free loopback port: rows per second (target >= 500 each)
//   a headless write --step cycle at line speed with VANTIRO_HOOK_ADMIT=true,
//           over the same cycle without a gate (target <= 1.02); the two kinds
//           take turns, and each cycle gets a fresh pager
//
// The rows are put in with one bulk statement after the record layer has made
// the schema, each queued in the outbox as a station's write would queue it.
#include <fcntl.h>
#include <httplib.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/pagersim_process.h"
#include "bench_clock.h"
#include "bench_table.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "record/record.h"

namespace {

using vantiro::bench::mono_ms;
using vantiro::bench::Row;

constexpr int kRows = 2000;
const std::string kBin = std::string(VANTIRO_BIN_DIR) + "/vantiro";

std::vector<Row> table;
bool all_ok = true;

void add(const std::string& what, const std::string& target, const std::string& measured, bool ok) {
  table.push_back({what, target, measured, ok});
  all_ok &= ok;
}

// Runs argv in cwd with extra environment, stdout and stderr to /dev/null; the exit code and wall ms.
int run(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& cwd, double* ms) {
  const double t0 = mono_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *ms = mono_ms() - t0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool fill(const std::string& db) {
  namespace r = vantiro::record;
  r::open_target(db.c_str(), "vantiro");
  const bool made = r::drain() == r::kOk;  // makes the store and its schema
  r::close();
  if (!made) return false;
  sqlite3* h = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return false;
  const std::string img = "X'" + std::string(256, 'A') + "'";
  const std::string sql =
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(kRows) +
      ") INSERT INTO records (uuid, at, at_ms, ms, station, port, mode, operation, result, text, serial_no, cap0, "
      "cap1, cap2, cap3, cap4, cap5, image_sent, image_received, version_text) SELECT 'u' || n, "
      "'2026-01-01T00:00:00.000Z', 1798000000000 + n * 500, 4200, 'line-' || (n % 4), '/dev/ttyUSB' || (n % 4), "
      "'factory', 'write', 7, 'Data write end', substr('0000000' || n, -5, 5), substr('000000000' || (1000000 + n), "
      "-7, 7), '', '', '', '', '', " +
      img + ", " + img + ", NULL FROM c; INSERT INTO outbox (seq, record_id, key, queued_ms) SELECT id, id, "
      "station || ':' || id, at_ms FROM records ORDER BY id;";
  char* err = nullptr;
  const bool ok = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "outbox_bench: %s\n", err ? err : "?");
  sqlite3_free(err);
  sqlite3_close(h);
  return ok;
}

int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

void rate_row(const char* to, int rc, double ms, long long got) {
  const double per_s = ms > 0 ? kRows * 1000.0 / ms : 0;
  char what[96], measured[96];
  std::snprintf(what, sizeof what, "outbox --once, %d rows to %s: rows/s", kRows, to);
  const bool delivered = rc == 0 && got >= kRows;
  if (delivered)
    std::snprintf(measured, sizeof measured, "%.0f rows/s (%.0f ms)", per_s, ms);
  else
    std::snprintf(measured, sizeof measured, "failed (exit %d, %lld got)", rc, got);
  add(what, ">= 500", measured, delivered && per_s >= 500);
}

void to_webhook(const std::string& dir, const std::string& db) {
  httplib::Server server;
  std::atomic<long long> got{0};
  server.Post("/rows", [&](const httplib::Request&, httplib::Response& res) {
    ++got;
    res.set_content("ok\n", "text/plain");
  });
  // As a receiver that answers at once does: its head and body are not held back for an ACK.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100000);
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) usleep(1000);
  double ms = 0;
  const int rc = run({kBin, "outbox", "--once", "--record", db, "--webhook",
                      "http://127.0.0.1:" + std::to_string(port) + "/rows"},
                     {}, dir, &ms);
  server.stop();
  t.join();
  rate_row("a local webhook", rc, ms, got.load());
}

void to_broker(const std::string& dir, const std::string& db) {
  const int port = free_port();
  const std::string conf = dir + "/mosquitto.conf";
  // Run as root, mosquitto would become another user.
  std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\nuser "
                      << getpwuid(getuid())->pw_name << "\n";
  const pid_t broker = fork();
  if (broker == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(500 * 1000);
  double ms = 0;
  const int rc = run({kBin, "outbox", "--once", "--record", db, "--mqtt", "127.0.0.1:" + std::to_string(port)}, {},
                     dir, &ms);
  kill(broker, SIGTERM);
  waitpid(broker, nullptr, 0);
  // The broker's PUBACKs are the receipts: a run that exits 0 with none waiting delivered them all.
  rate_row("a local MQTT broker", rc, ms, rc == 0 ? kRows : 0);
}

void gate_cycle(const std::string& dir) {
  const std::string sub = dir + "/cycle";
  mkdir(sub.c_str(), 0700);
  vantiro::image::reset();
  for (int k = 24; k < 100; ++k) vantiro::image::data_wri[k] = 'A' + k % 26;
  vantiro::image::wri_save((sub + "/unit.wri").c_str());
  std::ofstream(sub + "/vantiro.ini") << "$C:0\n$D:0\n$R:AAAAAA\n$A:0\n$O:3\n$M:1\n$S:1\n$I:0\n$W:1\n";
  vantiro::testing::PagersimProcess sim;
  if (!sim.start(sub, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", "200"})) {
    add("write --step cycle with an admit gate", "-", "pagersim did not start", false);
    return;
  }
  const std::string record = "VANTIRO_RECORD=" + sub + "/cycle.db";
  bool ok = true;
  std::vector<double> plain, gated;
  for (int i = 0; i < 21; ++i) {
    // A fresh, blank pager each time: the one just written would be left alone.
    {
      std::ofstream e(sim.eeprom);
      for (int l = 0; l < 8; ++l) {
        char head[8];
        std::snprintf(head, sizeof head, ":%02X", 8 * l);
        e << head;
        for (int b = 0; b < 16; ++b) e << " FF";
        e << "\n";
      }
    }
    sim.control("reload");
    usleep(50 * 1000);
    std::vector<std::string> env = {record};
    const bool with_gate = i % 2 == 1;
    if (with_gate) env.push_back("VANTIRO_HOOK_ADMIT=true");
    double ms = 0;
    ok &= run({kBin, "write", "--step", "-q", "-d", "0", "-p", sim.link, "unit.wri"}, env, sub, &ms) == 0;
    if (i > 0) (with_gate ? gated : plain).push_back(ms);  // the first makes the record
  }
  sim.stop();
  std::sort(plain.begin(), plain.end());
  std::sort(gated.begin(), gated.end());
  const double a = plain[plain.size() / 2], g = gated[gated.size() / 2];
  char measured[96];
  std::snprintf(measured, sizeof measured, "%.1f / %.1f ms = %.3f%s", g, a, g / a, ok ? "" : " (a write failed)");
  add("write --step cycle, admit hook `true` over no gate", "<= 1.02", measured, ok && g / a <= 1.02);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantiro-outbox-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl;
  const std::string db = dir + "/line.db";
  if (!fill(db)) {
    add("2,000 waiting rows on SQLite", "-", "could not be made", false);
  } else {
    to_webhook(dir, db);
    to_broker(dir, db);
  }
  gate_cycle(dir);
  vantiro::bench::print_table(table);
  std::string rm = "rm -rf " + dir;
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "outbox_bench: %s left behind\n", dir.c_str());
  return all_ok ? 0 : 1;
}
