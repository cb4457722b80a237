// calibrate.cpp: vantiro calibrate, the smallest pacing a pager model takes
// safely, found on the pagers in the cradles.
//
// Each port's pager is read first and that read goes into the record, so its
// own image is the backup. Then the search writes that same image back, with
// verify, at candidate pacings between the start ($D, taken as good) and 0:
// the next candidate halves the gap between the smallest pacing that passed
// and the largest that failed, and one write-and-verify cycle decides each.
// Only the pacing the search ends on must pass N cycles in a row; when one of
// them fails, the search goes on between it and the next pacing above that
// passed. After a failed cycle, and after an interrupt, the image is written
// back before anything else, at the smallest pacing that passed (the start
// when that write fails too), with the interrupt held so that nothing stops
// that write; a pager that cannot be written back is named with the record
// row that holds its image.
//
// Every transfer is a job (job/job.h) on the port's own line, which carries
// the device and the pacing being tried; the settings keep $D as it was until
// --save stores the value found.
//
// Several ports run side by side, one child process each (the link is one
// line per process); a child has a process group of its own, so a Ctrl+C on
// the terminal reaches it once, through the parent. The worst port's figure
// counts; --save stores it as $D only when every port has one.
#include "cli/calibrate.h"

#include <iterator>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/progress.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/checks.h"
#include "job/job.h"
#include "link/line.h"
#include "link/transfer.h"
#include "platform/devices.h"
#include "platform/exit_guard.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/serial_ports.h"
#include "platform/serial_trace.h"
#include "platform/signals.h"
#include "record/record.h"

namespace vantiro::cli {

namespace p = platform;

namespace {

constexpr int kMinMarginMs = 2;

const char* const kCalibrateExits =
    "Exit codes:\n"
    "  0       done: the value found is printed last (with --save, stored as $D)\n"
    "  2       usage: bad option or argument, a port that cannot be named\n"
    "  3       --save: the settings file could not be written\n"
    "  4       record: the backup read could not be stored, so nothing was written\n"
    "  11..15  the first read failed with transfer result 1..5 (nothing written), or a pager\n"
    "          could not be written back: it is named with the record row of its image\n"
    "  130     interrupted; every pager was written back first\n"
    "When ports differ, the highest code wins.\n";

struct Config {
  std::vector<std::string> ports;
  int cycles = 5;
  int margin = 50;
  bool save = false;
};

// One port's outcome, as its child reports it to the parent.
struct Outcome {
  int code = kExitOk;
  int value = -1;     // the pacing to use; -1 when none was found
  int smallest = -1;  // smallest passing pacing below the start; -1 when none passed
};

// One port's calibration: its line and what it prints before each line.
struct Port {
  std::string label;  // "PORT: " when several ports run, else ""
  link::Line line;    // the device; its pacing is the candidate's
  record::Image own{};  // the pager's own image, as read
  std::string serial, capcode;  // its identity: every write-back first reads that this pager is still there
  bool swapped = false;         // a write-back found another pager in the cradle and wrote nothing
};

void out_line(const Port& port, const std::string& s) {
  const std::string line = port.label + s + "\n";
  // One write per line, so the lines of ports running side by side never mix.
  if (::write(1, line.data(), line.size()) < 0) {
  }
}

// One transfer as the station runs it, at the given pacing: a write sends the
// pager's own image. Only the backup read goes into the record; the search's
// writes are summed up in the one calibrate row.
job::Outcome transfer(Port& port, job::Op op, int delay, job::Hooks& hooks) {
  job::Job j;
  j.op = op;
  j.line = port.line;
  j.line.delay = delay;
  j.mode = record::Mode::command;
  j.recorded = op == job::Op::read;
  j.open_first = true;
  if (op == job::Op::write) {
    for (int i = 0; i < image::kImageBytes; ++i) image::data_wri[i] = port.own[i];
    // Only into the pager read at the start: one swapped in meanwhile is not given its identity.
    j.line.same_pager = [&port](const image::Image& pager) {
      port.swapped = !job::read_back_holds(pager, port.serial, port.capcode);
      return port.swapped;
    };
  }
  return job::run(j, hooks);
}

// A candidate's write: an interrupt stops it as it stops a write (held once the data block has begun).
bool candidate_write(Port& port, int delay) {
  job::Hooks h;
  h.stop = p::interrupted;
  h.hold = p::hold_interrupts;
  return transfer(port, job::Op::write, delay, h).result == link::kWriteEnd;
}

// The pager's own image back at the pacing given, else twice at the start pacing; no interrupt
// stops it. True when written and verified.
bool restore(Port& port, int at, int start) {
  job::Hooks none;
  p::hold_interrupts(true);
  bool ok = false;
  for (int attempt = at < start ? -1 : 0; attempt < 2 && !ok && !port.swapped; ++attempt)
    ok = transfer(port, job::Op::write, attempt < 0 ? at : start, none).result == link::kWriteEnd;
  p::hold_interrupts(false);
  return ok;
}

// The whole calibration of one port, in this process.
Outcome calibrate_port(const std::string& spec, const std::string& label, const Config& c) {
  Outcome o;
  const std::string device = port_of(spec, &o.code);
  if (o.code != kExitOk) return o;
  Port port;
  port.label = label;
  port.line.port = settings::current.com_port;
  port.line.device = device;
  const int start = settings::current.delay_second;

  // The backup: the pager's own image, read and recorded before anything is written.
  image::reset();
  job::Hooks read_hooks;
  read_hooks.stop = p::interrupted;
  const job::Outcome backup = transfer(port, job::Op::read, start, read_hooks);
  if (p::interrupted()) {
    o.code = kExitInterrupted;
    return o;
  }
  if (backup.result != link::kReadEnd) {
    const char* fault = p::serial().fault();
    diag(device + ": the first read failed: " + link::error_msg[backup.result] +
         (fault ? std::string(" (") + fault + ")" : "") + "; nothing written");
    o.code = link::result_exit(backup.result);
    return o;
  }
  if (backup.stored == record::kSpooled || backup.stored == record::kLost) {
    diag(device + ": record: the backup read could not be stored (" + backup.record_reason + "); nothing written");
    o.code = kExitRecord;
    return o;
  }
  for (int i = 0; i < image::kImageBytes; ++i) port.own[i] = static_cast<uint8_t>(image::data_wri[i]);
  {
    record::Entry id;
    record::take_identity(id);
    port.serial = id.serial_no;
    port.capcode = id.capcodes[0];
  }
  // The search begins when the backup read ends.
  record::Entry e = record::start(record::Mode::command, record::Operation::calibrate, device.c_str());
  const long long t_search = p::now_ms();
  const std::string row_note = backup.record_id > 0 ? " (record row " + std::to_string(backup.record_id) + ")" : "";
  out_line(port, "start $D:" + std::to_string(start) + ", pager read" + row_note +
                     "; one cycle a candidate, then " + std::to_string(c.cycles) + " in a row at the one found");
  out_line(port, "pacing  cycles passed  cycle ms");

  bool stopped = false, lost = false;
  const int pass = search(start, c.cycles, [&](int cand, int n, int restore_at) {
    int passed = 0;
    long long sum_ms = 0, last_ms = 0;
    while (passed < n) {
      const long long t0 = p::now_ms();
      const bool ok = candidate_write(port, cand);
      last_ms = p::now_ms() - t0;
      if (!ok) break;
      ++passed;
      sum_ms += last_ms;
      if (p::interrupted()) break;
    }
    char row[80];
    std::snprintf(row, sizeof row, "%6d  %6d of %-4d  %8lld%s", cand, passed, n, passed ? sum_ms / passed : last_ms,
                  passed < n && !p::interrupted() ? " (failed)" : "");
    out_line(port, row);
    stopped = p::interrupted();
    if (passed == n && !stopped) return passed;
    // Another pager in the cradle is not this one's to write back: the search ends there.
    if (port.swapped) return -1;
    // A cycle that did not finish may have left the pager with anything.
    if (!restore(port, restore_at, start)) lost = !port.swapped;
    stopped = stopped || p::interrupted();
    return stopped || lost || port.swapped ? -1 : passed;
  });

  o.smallest = pass >= 0 && pass < start ? pass : -1;
  o.value = o.smallest >= 0 ? with_margin(o.smallest, c.margin, start) : start;
  e.ms = static_cast<int>(p::now_ms() - t_search);
  e.result = lost || port.swapped ? link::kNoError : link::kWriteEnd;
  e.text = port.swapped ? "pager swapped: nothing written to it"
           : lost       ? "not restored; image in record row " + std::to_string(backup.record_id)
           : stopped ? "interrupted; pager restored"
                     : "$D:" + std::to_string(o.value) +
                           (o.smallest >= 0 ? " (smallest passing " + std::to_string(o.smallest) + ")"
                                            : " (nothing below the start passed)");
  for (int i = 0; i < image::kImageBytes; ++i) image::data_wri[i] = port.own[i];
  record::take_identity(e);
  e.image_sent = port.own;
  if (!lost && !port.swapped) e.image_received = port.own;
  record::append(e);
  if (port.swapped) {
    diag(device + ": the pager in the cradle is not the one read at the start (serial " + port.serial + ", capcode " +
         port.capcode + "): nothing written to it");
    o.code = kExitSamePager;
    return o;
  }
  if (lost) {
    diag(device + ": the pager could not be written back and may not hold its image; put it back with: vantiro record image " +
         std::to_string(backup.record_id) + " -o FILE, then vantiro write FILE -p " + device);
    o.code = link::result_exit(link::kNoConnection);
    return o;
  }
  if (stopped) {
    out_line(port, "interrupted; the pager holds its own image again");
    o.code = kExitInterrupted;
    return o;
  }
  out_line(port, o.smallest >= 0 ? "smallest passing " + std::to_string(o.smallest) + ", with margin $D:" + std::to_string(o.value)
                                 : "nothing below the start passed: $D:" + std::to_string(start) + " stays");
  return o;
}

// The parent's children, for the signal handler to pass an interrupt on: a handler reaches
// nothing but what is global.
struct Children {
  pid_t pid[64];
  int count = 0;
  pid_t parent = 0;
};
Children children;

void forward_signal(int sig) {
  if (getpid() != children.parent) return;
  for (int i = 0; i < children.count; ++i)
    if (children.pid[i] > 0) kill(children.pid[i], sig);
}

}  // namespace

std::string port_of(const std::string& spec, int* code) {
  if (spec.empty()) return p::com_device(settings::current.com_port);
  p::PortChoice c = p::resolve_port(spec);
  if (c.code == p::PortLookup::ok) return c.path;
  diag("-p " + spec + (c.code == p::PortLookup::bad_spec ? ": not a device, COM1..COM9 or usb:VID:PID[:SERIAL]"
                       : c.code == p::PortLookup::none  ? ": no such USB device"
                                                        : ": more than one device matches"));
  *code = kExitUsage;
  return "";
}

// The middle rounded up: a failed cycle costs its time-out and a write-back, some three passing ones, so
// the search leans to the pacing that is likelier to pass (from a start of 50 to a pager that takes 2,
// one failed cycle instead of two).
int next_candidate(int fail, int pass) { return pass - fail > 1 ? (fail + pass + 1) / 2 : -1; }

int search(int start, int cycles, const std::function<int(int pacing, int n, int restore_at)>& run) {
  int fail = -1;
  std::vector<int> passed = {start};  // every pacing that passed its cycle, smallest last; the start is taken as good
  for (;;) {
    for (int cand; (cand = next_candidate(fail, passed.back())) >= 0;) {
      const int got = run(cand, 1, passed.back());
      if (got < 0) return -1;
      if (got == 1) passed.push_back(cand);
      else fail = cand;
    }
    const int found = passed.back();
    if (found == start || cycles <= 1) return found;
    // The confirmation's cycles come one after the other, so the one that found the pacing is not among them.
    const int got = run(found, cycles, passed[passed.size() - 2]);
    if (got < 0) return -1;
    if (got == cycles) return found;
    fail = found;
    passed.pop_back();
  }
}

int with_margin(int smallest, int pct, int start) {
  int more = (smallest * pct + 99) / 100;
  if (more < kMinMarginMs) more = kMinMarginMs;
  return smallest + more < start ? smallest + more : start;
}

namespace {

// The ports were installed, traced and the record picked by the dispatcher, before any child is started.
int calibrate_command(Config c) {
  if (c.ports.empty()) c.ports.push_back("");
  if (c.ports.size() > std::size(children.pid)) {
    diag("calibrate: at most 64 ports");
    return kExitUsage;
  }
  const int start = settings::current.delay_second;

  std::vector<Outcome> outcomes(c.ports.size());
  if (c.ports.size() == 1) {
    outcomes[0] = calibrate_port(c.ports[0], "", c);
  } else {
    children.parent = getpid();
    platform::take_signals({SIGINT, SIGTERM}, forward_signal, SA_RESTART);
    std::vector<int> pipes(c.ports.size(), -1);
    std::fflush(nullptr);
    for (size_t i = 0; i < c.ports.size(); ++i) {
      int fd[2];
      if (pipe(fd) != 0) {
        diag(std::string("calibrate: pipe: ") + std::strerror(errno));
        outcomes[i].code = kExitUsage;
        continue;
      }
      const pid_t pid = fork();
      if (pid == 0) {
        setpgid(0, 0);
        close(fd[0]);
        Outcome o = calibrate_port(c.ports[i], c.ports[i] + ": ", c);
        if (::write(fd[1], &o, sizeof o) < 0) {
        }
        p::trace_flush();
        _exit(0);
      }
      close(fd[1]);
      children.pid[children.count++] = pid;
      pipes[i] = fd[0];
      if (pid < 0) {
        close(fd[0]);
        pipes[i] = -1;
        outcomes[i].code = kExitUsage;
      }
    }
    for (size_t i = 0; i < c.ports.size(); ++i) {
      if (pipes[i] < 0) continue;
      Outcome o;
      ssize_t n;
      while ((n = read(pipes[i], &o, sizeof o)) < 0 && errno == EINTR) {
      }
      outcomes[i] = n == static_cast<ssize_t>(sizeof o) ? o : Outcome{link::result_exit(link::kNoConnection), -1, -1};
      close(pipes[i]);
      while (waitpid(children.pid[i], nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  int code = kExitOk, worst = -1;
  for (const Outcome& o : outcomes) {
    if (o.code > code) code = o.code;
    if (o.value > worst) worst = o.value;
  }
  if (code != kExitOk) return code;
  std::printf("$D:%d\n", worst);
  std::fflush(stdout);
  if (!c.save) return kExitOk;
  if (worst == start) {
    notice("$D stays " + std::to_string(start) + "; the settings file is left as it is");
    return kExitOk;
  }
  settings::current.delay_second = worst;
  if (image::fileini_save() != 0) {
    diag("calibrate: the settings file could not be written; $D stays " + std::to_string(start));
    return kExitNotWritten;
  }
  return kExitOk;
}

}  // namespace

Runner define_calibrate(CLI::App* app, Setup&) {
  auto c = std::make_shared<Config>();
  app->description("Finds the smallest pacing the pagers in the cradles take: reads each pager, writes its own image "
                   "back with verify at pacings from $D down, and prints the smallest that passed plus a margin.");
  app->add_option("-p,--port", c->ports, "a cradle's port (path, COM1..COM9 or usb:VID:PID[:SERIAL]); repeat for "
                  "several, calibrated side by side; default $C")
      ->type_name("PORT")
      ->allow_extra_args(false);
  app->add_option("--cycles", c->cycles, "write-and-verify cycles in a row for a pacing to pass (default 5)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000));
  app->add_option("--margin", c->margin, "percent added to the smallest passing pacing, at least 2 ms (default 50)")
      ->type_name("PCT")
      ->check(CLI::Range(0, 1000));
  app->add_flag("--save", c->save, "store the value as $D in the settings file; without it nothing changes");
  app->footer(kCalibrateExits);
  return [c] { return calibrate_command(*c); };
}

}  // namespace vantiro::cli
