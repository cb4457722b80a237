// transfer_bench: the link in real time against build/pagersim on a pty.
//
// For $D 50 and $D 0 it times connect, read, write with verify and the
// version query through the real termios driver and monotonic clock, and
// prints each over the line's timing model as a ratio (target <= 1.03). It
// also measures the station's CPU share of one core while it waits for the
// pager's 3.5 s store (target < 2 %).
//
// Timing model, with c = one character time at 4800 baud 8N2 (11 bits,
// 2.292 ms) and h = $D / 2:
//   send        S = c + 2h            the echo after one character time, then two half units
//   break       B = 2h + max(2h, 36.7 ms) + 2h   the 0x00 at 300 baud must leave the line
//   connect     B + 12 S + max(0, c - 2h) + 2 $D  the CR follows the last echo by c
//   read        connect + 2 S + max(S, 132 c)     CR, 129 bytes, CR after the last echo
//   version     connect + 4 S + max(S, 80 c)      CR, 77 bytes, CR
//   write       connect + S + a + 3 $D + 3 S + a + $D + 129 S + store + 100 + verify
//               (a = max(0, c - 2h); the store's CR is seen at the first poll
//               after it came; verify = 2 S + max(S, 132 c))
//
// On a pty every echo costs two wake-ups more than the wire (the simulator's
// at the character's end, the station's when the echo lands), about 0.2 ms; a
// station cannot save them. A bare echo loop, a child that returns each byte one
// character time after it came, measures that floor on its own row, and the
// $D:0 rows, where it shows, are compared against the model plus the floor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_clock.h"
#include "../tests/support/pagersim_process.h"
#include "../tests/support/real_link.h"
#include "pty_floor.h"
#include "timing_model.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"

namespace {

using namespace vantiro;
namespace p = vantiro::platform;
using bench::Model;

using bench::cpu_ms;
using bench::mono_ms;

struct Row {
  std::string what;
  std::string target;
  std::string measured;
  bool met;
};

std::vector<Row> rows;

void row(const std::string& what, const std::string& target, const std::string& measured, bool met) {
  rows.push_back(Row{what, target, measured, met});
}

template <class F>
double timed(F f, int* result) {
  double t0 = mono_ms();
  *result = f();
  return mono_ms() - t0;
}

}  // namespace

int main() {
  const double floor_ms = bench::pty_echo_floor_ms(400);
  char tmpl[] = "/tmp/vantiro-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  std::string dir = tmpl;
  testing::PagersimProcess sim;
  const int store_ms = 200;
  if (!sim.start(dir, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", std::to_string(store_ms)})) {
    std::fprintf(stderr, "transfer_bench: pagersim did not start\n");
    return 2;
  }
  testing::RealLink real;
  real.install(sim.link, 50);
  for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 29 + 7) & 0xFF;
  link::com_init();
  if (p::serial().fault()) {
    std::fprintf(stderr, "transfer_bench: %s\n", p::serial().fault());
    return 2;
  }

  bool all_ok = floor_ms >= 0;
  {
    char measured[96];
    std::snprintf(measured, sizeof measured, "%.3f ms per byte", floor_ms);
    row("pty floor: echo round trip over c, bare echo loop", "-", floor_ms >= 0 ? measured : "(loop failed)", floor_ms >= 0);
  }
  for (int delay : {50, 0}) {
    settings::current.delay_second = delay;
    // At $D:0 the pty's own round trip is a fair share of each send.
    Model m(delay, delay == 0 ? floor_ms : 0);
    struct Case {
      const char* name;
      int (*run)();
      double model;
      int want;
    };
    const Case cases[] = {
        {"connect", [] { return link::connect() == 0 ? 0 : -1; }, m.connect(), 0},
        {"read", []() -> int { return link::eeprom_read(); }, m.read(), link::kReadEnd},
        {"write with verify", []() -> int { return link::eeprom_write(); }, m.write(store_ms), link::kWriteEnd},
        {"version", []() -> int { return link::pager_version(); }, m.version(), link::kReadEnd},
    };
    for (const Case& c : cases) {
      link::com_break();
      p::pause(20);
      int result = 0;
      double ms = timed(c.run, &result);
      double ratio = ms / c.model;
      bool ok = result == c.want && ratio <= 1.03;
      all_ok &= ok;
      char what[96], measured[96];
      std::snprintf(what, sizeof what, "%s at $D:%d (model%s %.1f ms)", c.name, delay, delay == 0 ? " + floor" : "",
                    c.model);
      std::snprintf(measured, sizeof measured, "%.1f ms = %.3f%s", ms, ratio, result == c.want ? "" : " (failed)");
      row(what, "<= 1.03", measured, ok);
    }
  }

  // CPU while the station waits 3.5 s for the pager's store.
  for (int delay : {50, 0}) {
    settings::current.delay_second = delay;
    link::com_break();
    sim.control("store-ms 3500");
    double c0 = cpu_ms(), t0 = mono_ms();
    int r = link::eeprom_write();
    double cpu = cpu_ms() - c0, wall = mono_ms() - t0;
    sim.control("store-ms 200");
    double share = 100.0 * cpu / wall;
    bool ok = r == link::kWriteEnd && share < 2.0;
    all_ok &= ok;
    char what[96], measured[96];
    std::snprintf(what, sizeof what, "CPU of one core, write with 3.5 s store, $D:%d", delay);
    std::snprintf(measured, sizeof measured, "%.2f %% (%.0f ms of %.0f ms)", share, cpu, wall);
    row(what, "< 2 %", measured, ok);
  }
  link::com_break();
  sim.stop();
  if (std::getenv("TRANSFER_BENCH_KEEP")) {
    std::printf("simulator log kept in %s/pagersim.log\n", dir.c_str());
  } else {
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0) {
    }
  }

  std::printf("\n%-58s %-8s %-26s %s\n", "figure", "target", "measured", "met");
  for (const Row& r : rows) {
    std::printf("%-58s %-8s %-26s %s\n", r.what.c_str(), r.target.c_str(), r.measured.c_str(), r.met ? "yes" : "NO");
  }
  for (const Row& r : rows)
    std::printf("TABLE|%s|%s|%s|%s\n", r.what.c_str(), r.target.c_str(), r.measured.c_str(), r.met ? "yes" : "no");
  return all_ok ? 0 : 1;
}
