// station_bench: `vantiro station` with N = 1, 8 and 16 simulators at $D:4, driven as a line's
// controller drives it: a socket, JSON lines, one start a round.
//
// A round starts every port, ends when every port's result event has come, and is then stopped
// and its pagers swapped (outside the round's time). Per case:
//   pagers per minute over the rounds' time, and its ratio to N times one port (target >= 0.97)
//   CPU share of one core: the station and its workers, live and reaped (/proc: utime, stime, cutime,
//                         cstime) over the wall time from the first start to the last stop (< 5%)
// and over every result event of N = 8 and 16 (more rounds of those: one result a port a round):
//   event latency: the subscriber's clock when the result event comes, less the pager's
//                         result (the row's start plus its duration, both the worker's), p99 < 20 ms
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/pagersim_process.h"
#include "bench_clock.h"
#include "bench_image.h"
#include "bench_table.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "record/record.h"

namespace {

using nlohmann::json;
using vantiro::bench::mono_ms;
using vantiro::bench::tree_cpu_s;
using vantiro::bench::Row;
using vantiro::testing::PagersimProcess;

constexpr int kDelay = 4;  // the pacing calibrate finds on the simulator
constexpr int kRounds = 3;
// N = 8 and 16 run more rounds, for the latency's sake: its p99 wants several hundred results,
// and a round gives one per port. The rounds' throughput and CPU are the same figures over more time.
constexpr int kLatencyRounds = 14;
constexpr int kStoreMs = 200;

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

double wall_ms() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

bool write_blank(const std::string& path) {
  vantiro::image::reset();
  return vantiro::image::wri_save(path.c_str()) == 0;
}

struct Client {
  int fd = -1;
  std::string buf;
  int next_id = 1;

  bool connect_to(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void send(const std::string& cmd) {
    const std::string line = json{{"id", next_id++}, {"cmd", cmd}}.dump() + "\n";
    if (write(fd, line.data(), line.size()) < 0) {
    }
  }
  // The next line, or a discarded value after limit_ms.
  json line(double limit_ms) {
    const double t0 = mono_ms();
    for (;;) {
      const size_t nl = buf.find('\n');
      if (nl != std::string::npos) {
        const json j = json::parse(buf.substr(0, nl), nullptr, false);
        buf.erase(0, nl + 1);
        return j;
      }
      const double left = limit_ms - (mono_ms() - t0);
      if (left <= 0) return json(json::value_t::discarded);
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
      char b[65536];
      const ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) return json(json::value_t::discarded);
      buf.append(b, static_cast<size_t>(n));
    }
  }
};

struct Case {
  int n;
  double ppm = 0, cpu = 0;
  std::vector<double> latencies;
};

// The q-th quantile of sorted values (q = 0.99: p99).
double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 1e9;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(static_cast<double>(sorted.size()) * q))];
}

bool run_case(const std::string& root, Case& c) {
  const std::string dir = root + "/n" + std::to_string(c.n);
  mkdir(dir.c_str(), 0755);
  std::vector<std::unique_ptr<PagersimProcess>> sims;
  std::vector<std::string> args = {std::string(VANTIRO_BIN_DIR) + "/vantiro", "-C", dir, "station"};
  for (int i = 0; i < c.n; ++i) {
    const std::string sub = dir + "/sim" + std::to_string(i);
    mkdir(sub.c_str(), 0755);
    sims.push_back(std::make_unique<PagersimProcess>());
    if (!sims.back()->start(sub, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", std::to_string(kStoreMs)}))
      return false;
    args.push_back("-p");
    args.push_back(sims.back()->link);
  }
  args.insert(args.end(), {"vantiro.wri", "--listen", "127.0.0.1:0"});
  std::ofstream(dir + "/vantiro.ini") << "$C:0\n$D:" << kDelay << "\n$R:AAAAAA\n$A:0\n$O:3\n$M:1\n$S:1\n$I:1\n$W:1\n";
  vantiro::bench::save_first_image(dir + "/vantiro.wri");
  const std::string err = dir + "/station.err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("VANTIRO_SOUND", "off", 1);
    unsetenv("VANTIRO_RECORD");
    execv(argv[0], argv.data());
    _exit(127);
  }
  int port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    sleep_ms(10);
    std::ifstream f(err);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t at = text.find("listening on 127.0.0.1:");
    if (at != std::string::npos) port = std::atoi(text.c_str() + at + 23);
  }
  Client cl;
  bool ok = port > 0 && cl.connect_to(port);
  if (ok) {
    cl.send("subscribe");
    ok = !cl.line(5000).is_discarded();
  }
  const double cpu0 = ok ? tree_cpu_s(pid) : 0;
  const double wall0 = mono_ms();
  double active = 0;
  int pagers = 0;
  const int rounds = c.n > 1 ? kLatencyRounds : kRounds;
  for (int r = 0; ok && r < rounds; ++r) {
    if (r > 0)
      for (auto& s : sims) {
        write_blank(s->eeprom);
        s->control("reload");
      }
    const double t0 = mono_ms();
    cl.send("start");
    int results = 0;
    double last = t0;
    while (ok && results < c.n) {
      const json e = cl.line(60000);
      if (e.is_discarded()) {
        ok = false;
        break;
      }
      if (e.value("event", "") != "result") continue;
      const double now = wall_ms();
      last = mono_ms();
      const json& row = e["row"];
      long long at = 0;
      if (row.value("result", -1) == 7 && vantiro::record::parse_iso(row.value("at", ""), &at)) {
        c.latencies.push_back(now - static_cast<double>(at) - row.value("ms", 0));
        ++pagers;
      } else {
        ok = false;
      }
      ++results;
    }
    active += last - t0;
    // Stopped outside the round's time: every port back at rest before the pagers are swapped.
    cl.send("stop");
    for (bool running = true; ok && running;) {
      sleep_ms(20);
      cl.send("status");
      for (json s = cl.line(5000); ok; s = cl.line(5000)) {
        if (s.is_discarded()) ok = false;
        if (!s.contains("totals")) continue;  // the status reply; stop's also names ports
        running = false;
        for (const json& p : s["ports"]) running = running || p.value("state", "") == "running";
        break;
      }
    }
  }
  const double wall = mono_ms() - wall0;
  const double cpu = ok ? tree_cpu_s(pid) - cpu0 : 0;
  cl.send("quit");
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) sleep_ms(10);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (cl.fd >= 0) close(cl.fd);
  for (auto& s : sims) s->stop();
  if (!ok || active <= 0) return false;
  c.ppm = pagers * 60000.0 / active;
  c.cpu = cpu * 1000.0 / wall;
  return true;
}

// The disk's own sync time while the cases run, sampled beside them: each row's commit waits for
// one, and under the others' commits, so the latency's tail follows the disk's. A diagnostic only.
class DiskProbe {
 public:
  explicit DiskProbe(const std::string& dir) : path_(dir + "/probe") {
    thread_ = std::thread([this] {
      const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const char block[512] = {};
      while (fd >= 0 && !stop_) {
        const double t0 = mono_ms();
        if (pwrite(fd, block, sizeof block, 0) != sizeof block || fdatasync(fd) != 0) break;
        syncs_.push_back(mono_ms() - t0);
        sleep_ms(200);
      }
      if (fd >= 0) close(fd);
    });
  }
  // Stops it; its samples, sorted.
  std::vector<double> samples() {
    stop_ = true;
    thread_.join();
    std::sort(syncs_.begin(), syncs_.end());
    return syncs_;
  }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::vector<double> syncs_;
  std::thread thread_;
};

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantiro-station-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string root = tmpl;
  std::vector<Row> rows;
  bool all_ok = true;
  double one = 0;
  std::vector<double> latencies;
  std::unique_ptr<DiskProbe> probe;
  for (int n : {1, 8, 16}) {
    Case c;
    c.n = n;
    if (n > 1 && !probe) probe = std::make_unique<DiskProbe>(root);
    const bool ran = run_case(root, c);
    if (n == 1) one = c.ppm;
    const double ratio = one > 0 ? c.ppm / (n * one) : 0;
    char what[96], measured[64];
    std::snprintf(what, sizeof what, "station N=%d $D:%d pagers/min, over N x one port", n, kDelay);
    std::snprintf(measured, sizeof measured, "%.1f/min = %.3f%s", c.ppm, ratio, ran ? "" : " (failed)");
    const bool ratio_ok = ran && (n == 1 || ratio >= 0.97);
    rows.push_back({what, n == 1 ? "-" : ">= 0.97", measured, ratio_ok});
    std::snprintf(what, sizeof what, "station N=%d $D:%d CPU of one core (station + workers)", n, kDelay);
    std::snprintf(measured, sizeof measured, "%.2f%%", 100 * c.cpu);
    const bool cpu_ok = ran && (n == 1 || c.cpu < 0.05);
    rows.push_back({what, n == 1 ? "-" : "< 5%", measured, cpu_ok});
    if (n > 1) {
      latencies.insert(latencies.end(), c.latencies.begin(), c.latencies.end());
      std::sort(c.latencies.begin(), c.latencies.end());
      std::fprintf(stderr, "station_bench: N=%d result events p99 %.1f ms, p50 %.1f ms (%zu)\n", n,
                   quantile(c.latencies, 0.99), quantile(c.latencies, 0.5), c.latencies.size());
    }
    all_ok &= ratio_ok && cpu_ok;
  }
  if (probe) {
    const std::vector<double> syncs = probe->samples();
    std::fprintf(stderr, "station_bench: the disk's fdatasync meanwhile: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu)\n",
                 quantile(syncs, 0.5), quantile(syncs, 0.99), syncs.empty() ? 0 : syncs.back(), syncs.size());
  }
  std::sort(latencies.begin(), latencies.end());
  std::fprintf(stderr, "station_bench: slowest result events (ms):");
  for (size_t i = latencies.size() > 8 ? latencies.size() - 8 : 0; i < latencies.size(); ++i)
    std::fprintf(stderr, " %.1f", latencies[i]);
  std::fprintf(stderr, "\n");
  const double p99 = quantile(latencies, 0.99), p50 = quantile(latencies, 0.5);
  char measured[64];
  std::snprintf(measured, sizeof measured, "p99 %.1f ms, p50 %.1f ms (%zu)", p99, p50, latencies.size());
  const bool latency_ok = !latencies.empty() && p99 < 20;
  rows.push_back({"station result event, pager's result to subscriber (N=8, 16)", "< 20 ms", measured, latency_ok});
  all_ok &= latency_ok;
  if (std::system(("rm -rf '" + root + "'").c_str()) != 0) {
  }
  vantiro::bench::print_table(rows);
  return all_ok ? 0 : 1;
}
