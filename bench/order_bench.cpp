// order_bench: a factory cycle of a work order with a trivial hook, over the
// same cycle without an order (target <= 1.02).
//
// One cycle is one pager of the headless run, through the job layer: with the
// order, the checks before it (the registration, the count, the image read
// and hashed, the identity after the newest PASS), the claim admitted inside
// the order, the write with its verify, the row with the run's columns, and
// the hook `true` after it; without, the guard's claim, the write, the row and
// the step. Both on the real termios port and clock against build/pagersim at
// its real line speed with $D:0 and a SQLite record with the guard on, so
// that the order's share is as large as a real cycle lets it be. The figure
// is the ratio of medians.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/pagersim_process.h"
#include "../tests/support/real_link.h"
#include "bench_clock.h"
#include "capcode/capcode.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "job/hook.h"
#include "job/job.h"
#include "job/order.h"
#include "job/order_run.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "record/orders.h"
#include "record/record.h"

namespace {

using namespace vantiro;
using bench::mono_ms;

constexpr int kCycles = 12;  // per case and pass

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The bench's operator on every row, with no hook.
platform::Context bench_context() {
  platform::Context c;
  c.operator_name = "bench";
  return c;
}

job::Job factory_job() {
  job::Job j;
  j.op = job::Op::write;
  j.mode = record::Mode::factory;
  j.guard = job::Guard::default_on;
  j.line.port = settings::current.com_port;
  return j;
}

// One pager without an order: claim, write, row, step.
bool plain_cycle() {
  job::Job j = factory_job();
  j.step = true;
  job::OrderRun run = job::without_order(bench_context());
  job::Hooks h;
  job::attach(run, h);
  const job::Outcome o = job::run(j, h);
  job::after(run, o);
  return o.result == link::kWriteEnd;
}

// One pager of the order, with its hook.
bool order_cycle(job::OrderRun& run) {
  std::string why;
  if (job::next_pager(run, &why) != job::kRunGo) {
    std::fprintf(stderr, "order_bench: %s\n", why.c_str());
    return false;
  }
  capcode::capcode_convert();
  job::Hooks h;
  job::attach(run, h);
  const job::Outcome o = job::run(factory_job(), h);
  const std::string said = job::after(run, o);
  if (!said.empty()) std::fprintf(stderr, "order_bench: %s\n", said.c_str());
  return o.result == link::kWriteEnd && said.empty();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantiro-order-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 2;
  const std::string dir = tmpl;
  testing::PagersimProcess sim;
  if (!sim.start(dir, std::string(VANTIRO_BIN_DIR) + "/pagersim", {"--store-ms", "20"})) {
    std::fprintf(stderr, "order_bench: pagersim did not start\n");
    return 2;
  }
  testing::RealLink real;
  real.install(sim.link, 0);
  settings::current.sn_inc = 1;
  settings::current.cap_inc = 1;
  for (int i = 24; i < 100; ++i) image::data_wri[i] = 'A' + i % 26;
  capcode::capcode_convert();
  capcode::capcode[0] = 1000;
  capcode::capcode_change();
  // The order's image starts at serial 0; the plain run steps its own copy in memory.
  if (image::wri_save("order.wri") != 0) return 2;
  record::open_target("", "bench");

  job::Order order;
  order.name = "B1";
  order.created_ms = record::now_ms();
  order.image_path = "order.wri";
  order.settings = {0, "AAAAAA", true, true};
  order.quantity = job::kMaxQuantity;
  // The station maps the order's hook names to a command that costs only its own start.
  {
    std::ofstream hooks(job::kHooksFile);
    hooks << "done = true\n";
  }
  chmod(job::kHooksFile, 0644);
  order.hook_pass = "done";
  order.hook_fail = "done";
  std::string why;
  if (job::file_sha256(order.image_path, &order.image_sha256, &why) != job::kOrderOk ||
      job::save(order, &why) != job::kOrderOk ||
      record::register_order({order.name, job::to_json(order), order.created_ms, false, 0}) != record::kOk) {
    std::fprintf(stderr, "order_bench: the order: %s %s\n", why.c_str(), record::reason().c_str());
    return 2;
  }
  job::OrderRun run;
  if (job::open_run(order.name, -1, bench_context(), &run, &why) != job::kRunGo) {
    std::fprintf(stderr, "order_bench: %s\n", why.c_str());
    return 2;
  }
  link::com_init();
  if (platform::serial().fault()) {
    std::fprintf(stderr, "order_bench: %s\n", platform::serial().fault());
    return 2;
  }

  // Blocks of cycles per case, the whole order twice, so that a drift of the
  // machine touches both alike; the first cycle of each block is not counted.
  std::vector<double> plain, with_order;
  bool all_good = true;
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < 2; ++c) {
      for (int i = -1; i < kCycles / 2; ++i) {
        const double t0 = mono_ms();
        const bool good = c == 0 ? plain_cycle() : order_cycle(run);
        const double t = mono_ms() - t0;
        all_good &= good;
        if (i >= 0) (c == 0 ? plain : with_order).push_back(t);
      }
    }
  }
  record::close();
  sim.stop();
  const std::string cleanup = "rm -rf '" + dir + "'";
  if (chdir("/") != 0 || std::system(cleanup.c_str()) != 0) {
  }

  const double off = median(plain), on = median(with_order);
  const bool met = all_good && on / off <= 1.02;
  char measured[96];
  std::snprintf(measured, sizeof measured, "%.1f ms / %.1f ms = %.4f%s", on, off, on / off,
                all_good ? "" : " (a write failed)");
  std::printf("TABLE|factory cycle, an order with a hook / none ($D:0, SQLite, guard)|<= 1.02|%s|%s\n", measured,
              met ? "yes" : "no");
  return met ? 0 : 1;
}
