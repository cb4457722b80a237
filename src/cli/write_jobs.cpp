// write_jobs.cpp: a gang's worker, one pager's write per line of its stdin, all in one process.
//
// The worker keeps what each pager's write would otherwise pay for again: the
// process and its start-up, the record's connection and its schema check, and
// the open port. Each job is write_command with the worker's own words and
// the job's (job/worker_protocol.h), so one job is exactly the one-port write.
// A stop (SIGINT) ends the job it came in, not the worker. One that came in
// while a job was finishing is forgotten as that job ends, before its end line,
// and one that came between two jobs as the next is taken, before its begun
// line: the gang sends a job's stop only after that line, so either was for a
// job already over. A second signal still ends the process at once. The worker
// ends at the end of its stdin, which is the gang closing it or going away.
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/commands.h"
#include "cli/headless.h"
#include "cli/progress.h"
#include "job/worker_protocol.h"
#include "platform/real_backends.h"

namespace vantiro::cli {

int write_jobs(const TransferOptions& base, Setup& s) {
  char* text = nullptr;
  size_t cap = 0;
  for (ssize_t n; (n = getline(&text, &cap, stdin)) >= 0;) {
    job::WorkerJob wj;
    int code = kExitUsage;
    if (!job::parse_job(std::string_view(text, static_cast<size_t>(n)), &wj)) {
      diag("worker: a line that is no job");
    } else {
      platform::forget_interrupts();
      std::fputs(job::begun_line().c_str(), stderr);
      std::fflush(stderr);
      TransferOptions o = base;
      o.jobs = false;
      o.unless_same = wj.unless_same;
      o.after_swap = wj.after_swap;
      code = write_command(o, s);
    }
    platform::forget_interrupts();
    std::fflush(stdout);
    std::fputs(job::end_line(code).c_str(), stderr);
    std::fflush(stderr);
  }
  std::free(text);
  return kExitOk;
}

}  // namespace vantiro::cli
