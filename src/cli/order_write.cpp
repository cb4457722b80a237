// order_write.cpp: write --step --order, the headless run of one pager of a
// work order. The order's end is the run's, not an error: exit 5 with
// "order A1 complete: 10 of 10" on stderr, which a line's script (or the
// gang) loops on.
#include <cerrno>
#include <cstdlib>

#include "cli/order_commands.h"
#include "cli/progress.h"

namespace vantiro::cli {

int order_begin(const TransferOptions& o, const Setup& s, job::OrderRun* run) {
  std::string why;
  const job::RunCode c = job::begin_run(o.order, s.words.delay, s.context, run, &why);
  if (c != job::kRunGo) {
    diag(why);
    return job::run_exit(c);
  }
  if (!o.file.empty() && o.file != run->order.image_path) {
    diag("write: order " + run->order.name + " writes " + run->order.image_path + ", not " + o.file);
    return kExitUsage;
  }
  return -1;
}

int order_next(job::OrderRun* run) {
  std::string why;
  const job::RunCode c = job::next_pager(*run, &why);
  if (c == job::kRunGo) return -1;
  diag(c == job::kRunComplete || c == job::kRunClosed ? job::ended_text(*run) : why);
  return job::run_exit(c);
}

int order_end(job::OrderRun& run, const job::Outcome& t, int code) {
  if (const std::string report = job::after(run, t); !report.empty()) diag(report);
  if (t.claim == job::Claim::refused && run.range_end) {
    diag(job::ended_text(run));
    return kExitOrderComplete;
  }
  return code;
}

}  // namespace vantiro::cli
