// engine.cpp: the ports' workers started, read, stopped and started again.
#include "gang/engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capcode/capcode.h"
#include "image/file_fault.h"
#include "image/image_file.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/checks.h"
#include "job/order.h"
#include "job/order_run.h"

#include "job/exit_codes.h"
#include "platform/devices.h"
#include "platform/serial_ports.h"
#include "platform/whole_file.h"
#include "record/record.h"

namespace vantiro::gang {

namespace p = platform;
using namespace job::exit_codes;

namespace {

// The device a spec names now; "" with the reason in line.reason when none.
bool resolve(PortLine& l) {
  const p::PortChoice c = p::resolve_port(l.spec);
  if (c.code == p::PortLookup::ok) {
    l.device = c.path;
    return true;
  }
  l.device.clear();
  l.reason = c.code == p::PortLookup::bad_spec ? "not a device, COMn or usb:VID:PID"
             : c.code == p::PortLookup::none   ? "no such USB device"
                                               : "more than one device matches";
  return false;
}

// Why the master image cannot be what every port writes and steps, or "". Each worker loads and
// saves it as write --step does, so it is checked the same way here, before any port starts: a
// folder or a device would fail every port, and a FIFO would block the start behind a blank screen.
std::string image_fault(const std::string& path) {
  if (path == "-") return "the image is saved back after each PASS: give a file, not - (standard input)";
  platform::FileRules rules;
  rules.max = 64 * 1024;  // an image file is eight short lines
  std::string text, why;
  platform::WholeFault fault = platform::WholeFault::none;
  if (!platform::read_whole_file(path, rules, &text, &fault, &why)) return "cannot read " + why;
  if (const std::string bad = image::wri_whole(text); !bad.empty()) return path + ": " + bad;
  return "";
}

// One device under two names (a link and the /dev/pts/N it points at) is one port: two workers would
// fight over it and one would fail "busy". Devices are compared by number; a path that cannot be
// looked at now compares by name.
bool same_device(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void changed(Engine& g, int i) {
  if (g.view.changed) g.view.changed(i);
}

void ended(Engine& g, int i, Outcome o, int code) {
  if (g.view.ended) g.view.ended(i, o, code);
}

}  // namespace

bool engine_setup(Engine& g, const Setup& o, std::string* why, std::string* rules_notice) {
  g.argv0 = o.argv0;
  g.image = o.image;
  if (o.specs.empty()) {
    *why = "no ports: give -p PORT for each";
    return false;
  }
  if (static_cast<int>(o.specs.size()) > kMaxPorts) {
    *why = "more than 16 ports";
    return false;
  }
  job::Order order;
  if (!o.order.empty()) {
    if (!o.image.empty()) {
      *why = "--order names the image; give no IMAGE";
      return false;
    }
    if (job::load(o.order, &order, why) != job::kOrderOk) {
      if (why->empty()) *why = job::file_of(o.order) + ": no such order file";
      return false;
    }
    // What stops a worker before its first pager stops the run here, before any screen, in the
    // worker's own words and exit code: no port shows it as a pager's FAIL.
    job::OrderRun probe;
    record::open(o.context, image::file_name);
    const job::RunCode c = job::begin_run(o.order, -1, o.context, &probe, why);
    record::close();
    if (c != job::kRunGo) {
      g.refused_exit = job::run_exit(c);
      return false;
    }
    order = probe.order;  // the registration, as `order edit` left it, is what counts
    g.image = order.image_path;
    g.worker_extra = {"--order", o.order};
    g.order = o.order;
    g.goal = job::goal(order);
    g.done = probe.done;
  }
  if (g.image.empty()) g.image = std::string(image::file_name) + ".wri";
  if (const std::string bad = image_fault(g.image); !bad.empty()) {
    *why = bad;
    return false;
  }
  image::fileini_load();
  // An order's own settings are what its workers step by.
  if (!o.order.empty()) {
    settings::current.sn_inc = order.settings.step_serial ? 1 : 0;
    settings::current.cap_inc = order.settings.step_capcodes ? 1 : 0;
  }
  // Every worker writes --step: with nothing to step they would all program one identity.
  if (!job::steps_something()) {
    *why = "nothing to step: " + job::nothing_to_step(o.order);
    return false;
  }
  g.delay = o.order.empty() ? settings::current.delay_second : order.settings.delay;
  // An order's image keeps its SHA-256, so only a plain run keeps its master image on.
  if (o.order.empty()) master_open(g.master, g.image);
  capcode::capcode_convert();
  const std::string derived = job::derived_rules(), in_file = job::rule_letters(settings::current.rules);
  // An order steps by its own letters, chosen when it was made: only a plain run's file can be stale.
  *rules_notice = derived == in_file || !o.order.empty()
                      ? ""
                      : "Rules " + in_file + " in " + job::settings_source() + " differ from " + derived +
                            " of the image; steps by " + in_file;
  for (const std::string& s : o.specs) {
    PortLine l;
    l.spec = s;
    resolve(l);
    for (const PortLine& other : g.lines)
      if (!l.device.empty() && same_device(other.device, l.device)) {
        *why = other.device == l.device ? "port " + l.device + " given twice"
                                        : "ports " + other.device + " and " + l.device + " are one device";
        return false;
      }
    g.lines.push_back(l);
  }
  g.workers.resize(g.lines.size());
  g.looping.assign(g.lines.size(), 0);
  return true;
}

std::string engine_open_record(const p::Context& context) {
  record::open(context, image::file_name);
  const record::Code rc = record::drain();
  const std::string notice = rc == record::kUnreachable ? record::reason() : "";
  record::close();
  return notice;
}

namespace {

// Asks port i's job to stop. The interrupt goes once the worker has said it began the job: one sent
// before could reach it between two jobs, where it forgets it, or end the job before.
void send_stop(Engine& g, int i) {
  PortLine& l = g.lines[i];
  l.stop_sent = true;
  if (l.begun) g.ops->stop(g.workers[i]);
}

}  // namespace

// The port's worker, started when it has none (the first job, or the last one died) or was started
// with other words than the port's job needs now: another device (a USB adapter plugged in again),
// another order or operator. False with why.
bool worker_for(Engine& g, int i, std::string* why) {
  Worker& w = g.workers[i];
  const std::string trace = static_cast<size_t>(i) < g.traces.size() ? g.traces[i] : "";
  const std::vector<std::string> args = worker_args(g.argv0, g.lines[i].device, g.delay, g.image, trace, g.worker_extra);
  if (alive(w) && w.args != args) {
    g.ops->end(w);  // idle: it ends at once
    g.ops->reap(w);
  }
  return alive(w) || g.ops->spawn(w, args, why);
}

void engine_start(Engine& g, int i, bool looping, bool after_swap) {
  PortLine& l = g.lines[i];
  if (g.restart.size() < g.lines.size()) g.restart.resize(g.lines.size(), 0);
  if (running(l)) {
    // The key of a port that waits for its swap starts it over: the wait ends (nothing is sent but
    // connects), and the port writes at once; its read first leaves a pager the record holds alone.
    if (l.awaiting_swap && !l.stop_sent && l.phase == WorkPhase::kConnecting) {
      send_stop(g, i);
      g.restart[i] = 1;
    }
    return;
  }
  if (g.looping.size() < g.lines.size()) g.looping.resize(g.lines.size(), 0);
  g.looping[i] = looping;
  const long long now = p::now_ms();
  job::WorkerJob job;
  // A port that has passed reads first, so the pager still in it is not programmed again.
  if (l.state == PortState::kPass && !l.passed_serial.empty()) job.unless_same = l.passed_serial + ":" + l.passed_capcode;
  job.after_swap = after_swap;
  begin(l, g.totals, now);
  l.awaiting_swap = after_swap;
  std::string why;
  // A pager this port programmed has no row yet: no write until the record holds it.
  if (!l.unstored.entries.empty()) {
    const bool stored = job::store_unstored(l.unstored, &why);
    record::close();
    if (!stored) {
      l.reason = why;
      ended(g, i, finish(l, g.totals, kExitRecord, now), kExitRecord);
      return;
    }
  }
  if (!resolve(l)) {
    // No device behind the port: a port fault, no pager's FAIL.
    l.port_fault = true;
    ended(g, i, finish(l, g.totals, kExitUsage, now), kExitUsage);
    return;
  }
  bool sent = worker_for(g, i, &why) && g.ops->send(g.workers[i], job);
  if (!sent && alive(g.workers[i])) {
    // It died since its last job, and its end is not read yet: one new worker, once.
    g.ops->reap(g.workers[i]);
    sent = worker_for(g, i, &why) && g.ops->send(g.workers[i], job);
  }
  if (!sent) {
    if (!why.empty()) l.reason = why;
    ended(g, i, finish(l, g.totals, kExitUsage, now), kExitUsage);
    return;
  }
  changed(g, i);
}

void engine_start_all(Engine& g, bool looping) {
  for (size_t i = 0; i < g.lines.size(); ++i) engine_start(g, static_cast<int>(i), looping);
}

void engine_stop(Engine& g, int i) {
  PortLine& l = g.lines[i];
  if (static_cast<size_t>(i) < g.looping.size()) g.looping[i] = 0;
  if (static_cast<size_t>(i) < g.restart.size()) g.restart[i] = 0;
  // One interrupt each: a second would end the worker at once, wherever its transfer stands.
  // A worker that has begun to send holds the first one and finishes its write whole.
  if (!running(l) || l.stop_sent) return;
  send_stop(g, i);
  changed(g, i);
}

void engine_stop_all(Engine& g) {
  for (size_t i = 0; i < g.lines.size(); ++i) engine_stop(g, static_cast<int>(i));
}

bool engine_running(const Engine& g) {
  for (const PortLine& l : g.lines)
    if (running(l)) return true;
  return false;
}

void engine_poll_fds(const Engine& g, std::vector<pollfd>* fds, std::vector<int>* port_of) {
  for (size_t i = 0; i < g.workers.size(); ++i) {
    if (g.workers[i].fd < 0) continue;
    fds->push_back({g.workers[i].fd, POLLIN, 0});
    port_of->push_back(static_cast<int>(i));
  }
}

namespace {

// A job is over, with its exit code: the worker's end line, or the worker's own end when it died in it.
void job_ended(Engine& g, int i, int code) {
  PortLine& l = g.lines[i];
  // The order's end, as its worker said it, is the run's line to show.
  if (code == kExitOrderComplete && !l.reason.empty() && g.view.notice) g.view.notice(l.reason);
  // A stop that this job did not end with crossed its end line: the worker forgets it as it takes its
  // next job, so the worker stays (the port does not loop, as stopped).
  const Outcome o = finish(l, g.totals, code, p::now_ms());
  ended(g, i, o, code);
  const bool loop = static_cast<size_t>(i) < g.looping.size() && g.looping[i];
  if (static_cast<size_t>(i) < g.restart.size() && g.restart[i]) {
    g.restart[i] = 0;
    engine_start(g, i, loop);
  } else if (loop && (o == Outcome::kPass || o == Outcome::kSamePager)) {
    engine_start(g, i, true, true);
  }
}

}  // namespace

void engine_output(Engine& g, int i) {
  Worker& w = g.workers[i];
  PortLine& l = g.lines[i];
  std::vector<std::string> lines;
  const bool open = g.ops->read(w, &lines);
  for (const std::string& s : lines) {
    const Event e = parse_event(s);
    if (e.kind == EventKind::kEnd) {
      if (running(l)) job_ended(g, i, e.result);
      continue;
    }
    if (e.kind == EventKind::kBegun) {
      // A stop asked before the worker took the job goes now.
      apply(l, e);
      if (running(l) && l.stop_sent) g.ops->stop(w);
      continue;
    }
    if (e.kind == EventKind::kStepped && !g.master.path.empty() &&
        !master_offer(g.master, e.serial_no, e.capcode, e.image) && g.view.notice)
      g.view.notice(g.master.fault);
    apply(l, e);
    if (g.view.event) g.view.event(i, e);
  }
  if (open || !alive(w)) return;  // open, or already reaped as its job ended
  // The worker has ended. In a job it died there (a crash, kill -9): the pager it was writing is
  // handled as that death leaves it, its claim lapsing or spent past the block; the next start
  // brings a new worker.
  const int code = g.ops->reap(w);
  if (running(l)) job_ended(g, i, code);
}

// The context's trace with the port's key appended: workers that all appended to
// one file would interleave their lines, and no port's trace could be read.
std::string trace_of(const std::string& trace, int i) { return !trace.empty() ? trace + "." + port_key(i) : ""; }

}  // namespace vantiro::gang
