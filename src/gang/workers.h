// workers.h: one long-lived child process per port, each the station's own headless write.
//
// A worker is this program run again (/proc/self/exe, with the gang's own
// argv[0], so it finds the same settings, image and record files) as
//   write --step <job::kWorkerFlag> <job::kJobsFlag> --progress=json --port=DEV -d N [--trace=TRACE]
//         [--order NAME] -- IMAGE
// and takes one pager's write per line of its stdin, keeping its port and its
// record connection from one to the next (job/worker_protocol.h: the job lines,
// the lines it prints and the gang's reading of them). Each worker has the
// line module's state to itself, so one port's transfer is exactly the
// one-port transfer, and a port that crashes or hangs ends alone. Its stdout
// and stderr are one pipe, its stdin another. It runs in a process group of
// its own, so a key or hang-up on the gang's terminal never reaches it, and it
// ignores SIGPIPE: a worker whose gang has gone finishes its transfer (and its
// record) rather than dying in the middle of it, then ends at its stdin's end.
//
//   worker_args    its words: for device, with its own serial trace unless trace is "", and the
//                  options every job of the run shares (--order, --operator) before the image
//   spawn_worker   starts one with those words; false with the reason in *why (nothing started)
//   alive          it was started and has not been reaped
//   send_job       one job to it; false when its stdin is gone (it has died)
//   read_lines     takes what the pipe holds, with one read per wake-up; complete lines go to
//                  *lines; false at end of file (it has ended or died)
//   stop_worker    SIGINT: a transfer that has sent nothing stops at its next check, sends the
//                  break and changes no file; one whose block has begun finishes whole. The job
//                  ends, not the worker
//   end_worker     closes its stdin, so it ends after the job it may be running; then reap it
//   reap_worker    waits for its end; the exit code, or 128 + n after signal n
//   WorkerOps      the calls above as one interface, the engine's only way to its workers, so a
//                  test can stand in for the processes; process_workers() is the real one, and holds
//                  no state of its own
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "job/worker_protocol.h"

namespace vantiro::gang {

struct Worker {
  pid_t pid = -1;
  int fd = -1;          // read end of its stdout and stderr, non-blocking
  int jobs = -1;        // write end of its stdin, where its jobs go
  std::vector<std::string> args;  // the words it was started with; others need another worker
  std::string partial;  // bytes after the last newline
};

// extra: more options of write, before the image (--order NAME).
std::vector<std::string> worker_args(const std::string& argv0, const std::string& device, int delay,
                                     const std::string& image, const std::string& trace,
                                     const std::vector<std::string>& extra);
bool spawn_worker(Worker& w, const std::vector<std::string>& args, std::string* why);
bool alive(const Worker& w);
bool send_job(Worker& w, const job::WorkerJob& job);
bool read_lines(Worker& w, std::vector<std::string>* lines);
void stop_worker(const Worker& w);
void end_worker(Worker& w);
int reap_worker(Worker& w);

class WorkerOps {
 public:
  virtual bool spawn(Worker& w, const std::vector<std::string>& args, std::string* why) const = 0;
  virtual bool send(Worker& w, const job::WorkerJob& job) const = 0;
  virtual bool read(Worker& w, std::vector<std::string>* lines) const = 0;
  virtual void stop(const Worker& w) const = 0;
  virtual void end(Worker& w) const = 0;
  virtual int reap(Worker& w) const = 0;

 protected:
  ~WorkerOps() = default;  // never deleted through this interface: the real one is a constant
};

const WorkerOps& process_workers();

}  // namespace vantiro::gang
