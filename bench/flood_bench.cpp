// flood_bench: the station's CPU while the line floods NUL bytes.
//
// A pty whose far end writes NUL blocks as fast as the kernel takes them
// stands in for a shorted receive line; a read then fails for want of the
// connect's CR after three attempts of about 2 s each. The station's share
// of one core over that read must stay under 10 %, for $D 50 and $D 0, and
// the result must be the one a silent line gives.
#include <cstdio>
#include <string>

#include "bench_clock.h"
#include "../tests/support/nul_flood.h"
#include "../tests/support/real_link.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "platform/devices.h"

using namespace vantiro;
using bench::cpu_ms;
using bench::mono_ms;

int main() {
  testing::NulFlood flood;
  if (!flood.start()) {
    std::fprintf(stderr, "flood_bench: no pty\n");
    return 2;
  }
  testing::RealLink real;
  bool all_ok = true;
  std::string table;
  for (int delay : {50, 0}) {
    real.install(flood.slave, delay);
    link::com_init();
    if (platform::serial().fault()) {
      std::fprintf(stderr, "flood_bench: %s\n", platform::serial().fault());
      return 2;
    }
    double c0 = cpu_ms(), t0 = mono_ms();
    int r = link::eeprom_read();
    double cpu = cpu_ms() - c0, wall = mono_ms() - t0;
    link::com_break();
    double share = 100.0 * cpu / wall;
    bool ok = r == link::kNoConnection && share < 10.0;
    all_ok &= ok;
    char what[96], measured[96];
    std::snprintf(what, sizeof what, "CPU of one core, read under a NUL flood, $D:%d", delay);
    std::snprintf(measured, sizeof measured, "%.2f %% (%.0f ms of %.0f ms)%s", share, cpu, wall,
                  r == link::kNoConnection ? "" : " (wrong result)");
    std::printf("%-58s %-8s %-26s %s\n", what, "< 10 %", measured, ok ? "yes" : "NO");
    table += std::string("TABLE|") + what + "|< 10 %|" + measured + "|" + (ok ? "yes" : "no") + "\n";
  }
  flood.stop();
  std::fputs(table.c_str(), stdout);
  return all_ok ? 0 : 1;
}
