// factory_bench: the form's factory cycle with the production record on, over
// the same cycle with it off (target <= 1.01).
//
// One cycle is what a Space does in factory mode (the guard's claim when it
// is on, the write with its verify, the record entry, the step to the next
// pager), through the form's own dispatcher, on the real termios port and
// clock against build/pagersim at its real line speed with $D:0, so that the
// record's share is as large as a real cycle lets it be. The figure is the
// ratio of medians. Run beside scripts/with-postgres.sh it
// also times the shared store (VANTIRO_TEST_PG).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/pagersim_process.h"
#include "../tests/support/real_link.h"
#include "bench_clock.h"
#include "capcode/capcode.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "record/record.h"
#include "shell/command_keys.h"
#include "shell/form_state.h"
#include "shell/recording.h"
#include "ui/line_input.h"

namespace {

using namespace vantiro;
using bench::mono_ms;

constexpr int kCycles = 12;  // per case

struct Case {
  std::string name;
  std::string target;  // VANTIRO_RECORD
  bool guard;
  std::vector<double> ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantiro-factory-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 2;
  const std::string dir = tmpl;
  testing::PagersimProcess sim;
  if (!sim.start(dir, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", "20"})) {
    std::fprintf(stderr, "factory_bench: pagersim did not start\n");
    return 2;
  }
  testing::RealLink real;
  real.install(sim.link, 0);
  settings::current.wri_mode = settings::kFactoryMode;
  settings::current.sn_inc = 1;
  settings::current.cap_inc = 1;
  for (int i = 24; i < 100; ++i) image::data_wri[i] = 'A' + i % 26;
  capcode::capcode_convert();
  capcode::capcode[0] = 1000;
  capcode::capcode_change();
  link::com_init();
  if (platform::serial().fault()) {
    std::fprintf(stderr, "factory_bench: %s\n", platform::serial().fault());
    return 2;
  }

  std::vector<Case> cases = {{"off", "off", false, {}}, {"SQLite", "", false, {}}, {"SQLite, guard on", "", true, {}}};
  const char* pg = std::getenv("VANTIRO_TEST_PG");
  if (pg && *pg) {
    cases.push_back({"PostgreSQL (local)", pg, false, {}});
    cases.push_back({"PostgreSQL (local), guard on", pg, true, {}});
  }
  // Blocks of cycles per case, the whole order twice, so that a drift of the
  // machine touches each case alike; each block first connects with one cycle
  // of its own, since a station keeps its connection from pager to pager.
  bool all_good = true;
  for (int pass = 0; pass < 2; ++pass) {
    for (Case& c : cases) {
      platform::Context context;
      context.record = c.target;
      context.guard = c.guard ? "on" : "";
      // As a station does at quit: the last row stored and the claim given back, so that the next case
      // does not start with a claim its record cannot keep (with the record off that refuses the write).
      shell::record_release();
      record::open(context, "bench");
      for (int i = -1; i < kCycles / 2; ++i) {
        real.keys.press(ui::kSpace);
        const double t0 = mono_ms();
        shell::fact_menu();
        const double t = mono_ms() - t0;
        all_good &= shell::form.result == link::kWriteEnd;
        if (i >= 0) c.ms.push_back(t);
        shell::form.result = link::kNoError;
      }
    }
  }
  shell::record_release();
  sim.stop();
  const std::string cleanup = "rm -rf '" + dir + "'";
  if (chdir("/") != 0 || std::system(cleanup.c_str()) != 0) {
  }

  const double off = median(cases[0].ms);
  bool ok = all_good;
  char measured[96];
  std::snprintf(measured, sizeof measured, "%.1f ms%s", off, all_good ? "" : " (a write failed)");
  std::printf("TABLE|factory cycle, record off ($D:0)|-|%s|%s\n", measured, all_good ? "yes" : "no");
  for (size_t i = 1; i < cases.size(); ++i) {
    const double on = median(cases[i].ms);
    const bool met = all_good && on / off <= 1.01;
    ok &= met;
    std::snprintf(measured, sizeof measured, "%.1f ms = %.4f", on, on / off);
    std::printf("TABLE|factory cycle, record %s / off|<= 1.01|%s|%s\n", cases[i].name.c_str(), measured,
                met ? "yes" : "no");
  }
  return ok ? 0 : 1;
}
