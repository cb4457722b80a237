// engine.h: the ports of a many-port run, each with its worker: one module under two front ends,
// the gang's screen (gang.cpp) and the station (station.cpp).
//
// The engine starts a worker per port for the whole run (gang/workers.h), sends
// it one job per pager and starts another when one dies, reads their lines into
// each port's line (gang/port_line.h), keeps the master image (gang/master.h)
// and the totals, and runs the cradle loop: a port that loops starts again
// after its PASS, its worker first waiting for the pager to be swapped. It
// never draws and never blocks; the front end waits in its own poll() on
// engine_poll_fds with its other inputs, calls engine_output for each port
// whose pipe woke, and shows what its View is told.
//
//   Setup / engine_setup   the run's ports, image or order, checked with the gang's rules before any
//                   port starts (at most 16 ports, each device once, an image every worker can load
//                   and save, something to step); the settings and the master image are loaded.
//                   false with the usage fault in *why; *rules_notice says when the settings'
//                   rule letters differ from the image's. An order that cannot start (complete,
//                   closed, its image changed, the record away) is refused here too, before any
//                   screen, with refused_exit set to the exit code write --step --order gives and
//                   *why its words
//   engine_open_record  makes the record's file and schema once, before any worker (workers that
//                   all found no file would race to make it) and drains the spool; why the record
//                   cannot be reached, or ""
//   View            what the front end is told; any member may be empty
//   engine_start    starts port i's worker (after_swap: it first waits for the pager to be swapped);
//                   looping: after a PASS the port starts again by itself, until stopped
//   engine_start_all   every port that is not running
//   engine_stop     port i stops after the pager in hand: a worker that has sent nothing stops at
//                   once and changes nothing; one whose data block has begun finishes that pager
//                   first; either way the port does not start again by itself. The interrupt goes
//                   once the worker has begun the job, so one that crosses the job's end changes
//                   nothing and the worker stays
//   engine_stop_all    every port
//   engine_running  whether any port's job runs
//   engine_poll_fds the pipes to wait on, with the port of each in *port_of
//   engine_output   after poll(): takes port i's lines and, at its job's end (or its worker's death),
//                   its outcome
//   trace_of        the context's trace with the port's key appended ("" without one)
// Time is the platform clock's, and the workers are reached only through Engine::ops.
#pragma once
#include <poll.h>

#include <functional>
#include <string>
#include <vector>

#include "gang/master.h"
#include "gang/port_line.h"
#include "gang/workers.h"
#include "platform/context.h"

namespace vantiro::gang {

struct Setup {
  std::string argv0;               // what each worker runs again
  std::vector<std::string> specs;  // -p, once per port
  std::string image;               // "" = the program's .wri
  std::string order;               // every port runs the work order NAME
  platform::Context context;       // an order's: the record its registration is looked up in
};

struct View {
  std::function<void(int port, const Event& e)> event;          // one line of the port's worker, applied
  std::function<void(int port)> changed;                        // started, stopping: the line is to be shown
  std::function<void(int port, Outcome o, int exit_code)> ended;  // the job ended; the line is final
  std::function<void(const std::string& text)> notice;          // the master's save fault, an order's end
};

struct Engine {
  std::string argv0;                      // what each worker runs again
  std::string image;                      // the image every port writes and steps
  std::vector<std::string> worker_extra;  // --order NAME for an order's run
  std::string order;                      // its name, "" for a run of no order
  long long goal = 0;                     // the order's PASS rows that complete it
  long long done = 0;                     // its PASS rows of every station at set-up
  int refused_exit = 0;                   // engine_setup refused an order that cannot start: its exit code
  std::vector<std::string> traces;        // one per port: its serial trace, "" none
  int delay = 50;
  std::vector<PortLine> lines;
  std::vector<Worker> workers;
  std::vector<char> looping;              // per port: start again after a PASS, until stopped
  std::vector<char> restart;              // per port: its wait was stopped by its key, to write at once when it ends
  Totals totals;
  Master master;                          // kept only by a run of no order (master.path set)
  View view;
  const WorkerOps* ops = &process_workers();    // how the workers are reached: processes, or a test's double
};

bool engine_setup(Engine& g, const Setup& o, std::string* why, std::string* rules_notice);
std::string engine_open_record(const platform::Context& context);
void engine_start(Engine& g, int i, bool looping, bool after_swap = false);
void engine_start_all(Engine& g, bool looping);
void engine_stop(Engine& g, int i);
void engine_stop_all(Engine& g);
bool engine_running(const Engine& g);
void engine_poll_fds(const Engine& g, std::vector<pollfd>* fds, std::vector<int>* port_of);
void engine_output(Engine& g, int i);
std::string trace_of(const std::string& trace, int i);

}  // namespace vantiro::gang
