// gang.cpp: the gang's arguments and its loop.
//
// The loop blocks in one poll() on the keyboard and every worker's pipe, with
// a time-out only while a tone is sounding or a redraw is held back; between
// events it takes no CPU at all. A burst of progress lines from many ports is
// drawn into the screen buffer as it comes, and sent to the terminal at most
// every kPresentMs, so sixteen ports at full speed cost the terminal no more
// than one.
#include "gang/gang.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gang/gang_screen.h"
#include "gang/master.h"
#include "gang/port_line.h"
#include "gang/tone_queue.h"
#include "gang/workers.h"
#include "capcode/capcode.h"
#include "image/file_fault.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/checks.h"
#include "job/exit_codes.h"
#include "job/operator.h"
#include "job/order.h"
#include "platform/devices.h"
#include "platform/key_decoder.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/serial_ports.h"
#include "record/record.h"
#include "ui/alerts.h"
#include "ui/fault_line.h"
#include "ui/line_input.h"

namespace vantiro::gang {

namespace p = platform;

namespace {

using namespace job::exit_codes;
constexpr int kPresentMs = 20;

const char* const kGangHelp =
    "Programs pagers on many ports at once, one full screen for all (factory writes with the record's\n"
    "duplicate guard). Ports come from each -p, else from VANTIRO_GANG (separated by spaces).\n\n"
    "Exit codes:\n"
    "  0   quit with F8\n"
    "  2   usage: bad option or argument, no ports or more than 16, an image that cannot be\n"
    "      read, or no interactive terminal\n";

struct Gang {
  p::Context context;                     // the environment main read
  std::string argv0;
  std::string image;
  std::vector<std::string> worker_extra;  // --order NAME for an order's run
  int delay = 50;
  std::vector<PortLine> lines;
  std::vector<Worker> workers;
  Totals totals;
  ToneQueue tones;
  Master master;            // the image every next write starts from, kept furthest on
  bool auto_start = false;  // --auto: a port that passed starts again by itself once its pager is swapped
  bool asking = false;      // "Are you sure ? " waits for its answer
  bool quitting = false;    // the answer was yes: ending once every worker has
  bool dirty = true;
  long long presented_ms = -1;
};

void usage(const std::string& why) { std::fprintf(stderr, "vantiro: gang: %s (see vantiro gang --help)\n", why.c_str()); }

std::vector<std::string> split_ports(const char* list) {
  std::vector<std::string> out;
  std::istringstream in(list ? list : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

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

bool any_running(const Gang& g) {
  for (const PortLine& l : g.lines)
    if (running(l)) return true;
  return false;
}

void redraw_port(Gang& g, int i) {
  draw_port(i, g.lines[i]);
  g.dirty = true;
}

void ended(Gang& g, int i, Outcome o) {
  if (o != Outcome::kStopped && o != Outcome::kSamePager) queue_tone(g.tones, o == Outcome::kPass ? ToneKind::kPass : ToneKind::kFail);
  redraw_port(g, i);
  draw_summary(g.totals);
}

// The context's trace with the port's key appended: workers that all appended to
// one file would interleave their lines, and no port's trace could be read.
std::string trace_of(const Gang& g, int i) {
  return !g.context.trace.empty() ? g.context.trace + "." + port_key(i) : "";
}

// The port's worker, started when it has none (the first job, or the last one died) or holds
// another device than the port names now (a USB adapter plugged in again); false after saying why.
bool worker_for(Gang& g, int i, std::string* why) {
  Worker& w = g.workers[i];
  const PortLine& l = g.lines[i];
  if (alive(w) && w.device != l.device) {
    end_worker(w);  // idle: it ends at once
    reap_worker(w);
  }
  return alive(w) || spawn_worker(w, g.argv0.c_str(), l.device, g.delay, g.image, trace_of(g, i), g.worker_extra, why);
}

// after_swap: the port has just passed, and its worker first waits for the next pager (--auto).
void start_port(Gang& g, int i, bool after_swap = false) {
  PortLine& l = g.lines[i];
  if (running(l)) return;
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
      ended(g, i, finish(l, g.totals, kExitRecord, now));
      return;
    }
  }
  if (!resolve(l)) {
    // No device behind the port: a port fault, no pager's FAIL.
    l.port_fault = true;
    ended(g, i, finish(l, g.totals, kExitUsage, now));
    return;
  }
  bool sent = worker_for(g, i, &why) && send_job(g.workers[i], job);
  if (!sent && alive(g.workers[i])) {
    // It died since its last job, and its end is not read yet: one new worker, once.
    reap_worker(g.workers[i]);
    sent = worker_for(g, i, &why) && send_job(g.workers[i], job);
  }
  if (!sent) {
    if (!why.empty()) l.reason = why;
    ended(g, i, finish(l, g.totals, kExitUsage, now));
    return;
  }
  redraw_port(g, i);
}

void start_all(Gang& g) {
  for (size_t i = 0; i < g.lines.size(); ++i) start_port(g, static_cast<int>(i));
}

void stop_all(Gang& g) {
  for (size_t i = 0; i < g.lines.size(); ++i) {
    PortLine& l = g.lines[i];
    // One interrupt each: a second would end the worker at once, wherever its transfer stands.
    // A worker that has begun to send holds the first one and finishes its write whole.
    if (!running(l) || l.stop_sent) continue;
    stop_worker(g.workers[i]);
    l.stop_sent = true;
    redraw_port(g, static_cast<int>(i));
  }
}

[[noreturn]] void leave() {
  p::restore_start_attr();
  p::clrscr();
  p::set_cursor(p::CursorShape::block);
  p::exit_process(kExitOk);
}

void on_key(Gang& g, int key) {
  if (g.quitting) return;
  if (g.asking) {
    g.asking = false;
    draw_notice("");
    g.dirty = true;
    if (!ui::yes(key)) return;
    if (!any_running(g)) leave();
    g.quitting = true;
    stop_all(g);
    draw_notice("Stopping the running transfers ...");
    return;
  }
  if (key == ui::kSpace) {
    start_all(g);
  } else if (key == ui::kEsc) {
    stop_all(g);
  } else if (key == ui::kF8) {
    g.asking = true;
    ui::ask();
    g.dirty = true;
  } else {
    const int i = port_of_key(key);
    if (i >= 0 && i < static_cast<int>(g.lines.size())) start_port(g, i);
  }
}

// A job is over, with its exit code: the worker's end line, or the worker's own end when it died in it.
void job_ended(Gang& g, int i, int code) {
  PortLine& l = g.lines[i];
  // The order's end, as its worker said it, is the gang's line to show.
  if (code == kExitOrderComplete && !l.reason.empty()) draw_notice(l.reason);
  const Outcome o = finish(l, g.totals, code, p::now_ms());
  ended(g, i, o);
  if (g.quitting && !any_running(g)) leave();
  if (g.auto_start && !g.quitting && (o == Outcome::kPass || o == Outcome::kSamePager)) start_port(g, i, true);
}

void on_output(Gang& g, int i) {
  Worker& w = g.workers[i];
  PortLine& l = g.lines[i];
  std::vector<std::string> lines;
  const bool open = read_lines(w, &lines);
  bool drawn = false;
  for (const std::string& s : lines) {
    const job::Event e = parse_event(s);
    if (e.kind == job::EventKind::kEnd) {
      if (!running(l)) continue;
      redraw_port(g, i);
      drawn = true;
      job_ended(g, i, e.result);
      continue;
    }
    if (e.kind == job::EventKind::kStepped && !master_offer(g.master, e.serial_no, e.capcode, e.image)) {
      draw_notice(g.master.fault);
      g.dirty = true;
    }
    apply(l, e);
    drawn = false;
  }
  if (!lines.empty() && !drawn) redraw_port(g, i);
  if (open) return;
  // The worker has ended. In a job it died there (a crash, kill -9): the pager it was writing is
  // handled as that death leaves it, its claim lapsing or spent past the block; the next start
  // brings a new worker.
  const int code = reap_worker(w);
  if (running(l)) job_ended(g, i, code);
}

void loop(Gang& g) {
  std::vector<pollfd> fds;
  std::vector<int> port_of_fd;
  for (;;) {
    while (p::key_waiting()) on_key(g, p::key_code(p::take_key()));
    const long long now = p::now_ms();
    long long due = play_tones(g.tones, now);
    // Nothing new to draw may still need drawing: after a resize the terminal shows a notice or half a
    // screen until the next present, which redraws in full when it has been told the size changed. A
    // present with nothing changed sends nothing.
    if (!g.dirty) p::console().present();
    if (g.dirty) {
      if (g.presented_ms < 0 || now - g.presented_ms >= kPresentMs) {
        p::console().present();
        g.presented_ms = now;
        g.dirty = false;
      } else {
        const long long at = g.presented_ms + kPresentMs;
        due = due < 0 || at < due ? at : due;
      }
    }
    fds.clear();
    port_of_fd.clear();
    fds.push_back({p::keyboard().poll_fd(), POLLIN, 0});
    port_of_fd.push_back(-1);
    for (size_t i = 0; i < g.workers.size(); ++i) {
      if (g.workers[i].fd < 0) continue;
      fds.push_back({g.workers[i].fd, POLLIN, 0});
      port_of_fd.push_back(static_cast<int>(i));
    }
    const int timeout = due < 0 ? -1 : static_cast<int>(due > now ? due - now : 0);
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) p::exit_process(1);
    for (size_t k = 1; k < fds.size(); ++k)
      if (fds[k].revents != 0) on_output(g, port_of_fd[k]);
  }
}

}  // namespace

namespace {

struct GangOptions {
  std::vector<std::string> specs;  // -p, once per port
  std::string image;               // "" = the program's .wri
  std::string order;               // --order NAME: every port runs the work order
  bool auto_start = false;         // --auto
};

// Why the master image cannot be what every port writes and steps, or "". Each worker loads and
// saves it as write --step does, so it is checked the same way here, before any port starts: a
// folder or a device would fail every port, and a FIFO would block the start behind a blank screen.
std::string image_fault(const std::string& path) {
  if (path == "-") return "the image is saved back after each PASS: give a file, not - (standard input)";
  image::clear_file_fault();
  std::FILE* in = image::open_for_load(path.c_str());
  if (!in) {
    const char* why = image::file_fault.code != image::FileCode::ok ? image::file_reason(image::file_fault)
                                                                     : std::strerror(ENOENT);
    return "cannot read " + path + ": " + why;
  }
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0 && text.size() < 64 * 1024;) text.append(buf, n);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return "cannot read " + path + ": " + std::strerror(errno ? errno : EIO);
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

// The operator for an order's rows: VANTIRO_OPERATOR, else one line typed (or
// a barcode scanner's) ended with Enter. A typed name goes to the workers as
// their --operator. False at the end of input.
bool ask_operator(Gang& g) {
  if (!job::operator_name(g.context.operator_name).empty()) return true;
  for (;;) {
    std::fputs("Operator: ", stderr);
    std::fflush(stderr);
    char line[256];
    if (!std::fgets(line, sizeof line, stdin)) return false;
    const std::string name = job::operator_name(line);
    if (name.empty()) continue;
    g.worker_extra.push_back(std::string(job::kOperatorFlag) + "=" + name);
    return true;
  }
}

int run_gang(const GangOptions& o, const p::Context& context) {
  Gang g;
  g.context = context;
  g.argv0 = context.program;
  g.image = o.image;
  g.auto_start = o.auto_start;
  std::vector<std::string> specs = o.specs;
  if (specs.empty()) specs = split_ports(context.gang.c_str());
  if (specs.empty()) {
    usage("no ports: give -p PORT for each, or list them in VANTIRO_GANG");
    return kExitUsage;
  }
  if (static_cast<int>(specs.size()) > kMaxPorts) {
    usage("more than 16 ports");
    return kExitUsage;
  }
  job::Order order;
  if (!o.order.empty()) {
    std::string why;
    if (!o.image.empty()) {
      usage("--order names the image; give no IMAGE");
      return kExitUsage;
    }
    if (job::load(o.order, &order, &why) != job::kOrderOk) {
      usage(why.empty() ? job::file_of(o.order) + ": no such order file" : why);
      return kExitUsage;
    }
    g.image = order.image_path;
    g.worker_extra = {"--order", o.order};
  }
  if (g.image.empty()) g.image = std::string(image::file_name) + ".wri";
  if (const std::string why = image_fault(g.image); !why.empty()) {
    usage(why);
    return kExitUsage;
  }
  image::fileini_load();
  // An order's own settings are what its workers step by.
  if (!o.order.empty()) {
    settings::sn_inc = order.settings.step_serial ? 1 : 0;
    settings::cap_inc = order.settings.step_capcodes ? 1 : 0;
  }
  // Every worker writes --step: with nothing to step they would all program one identity.
  if (!job::steps_something()) {
    usage("nothing to step: " + job::nothing_to_step());
    return kExitUsage;
  }
  g.delay = o.order.empty() ? settings::delay_second : order.settings.delay;
  // An order's image keeps its SHA-256, so only a plain run keeps its master image on.
  if (o.order.empty()) master_open(g.master, g.image);
  capcode::capcode_convert();
  const std::string derived = job::derived_rules(), in_file = job::rule_letters(settings::rules);
  const std::string rules_notice =
      derived == in_file ? "" : "Rules " + in_file + " in the settings differ from " + derived + " of the image";
  for (const std::string& s : specs) {
    PortLine l;
    l.spec = s;
    resolve(l);
    for (const PortLine& other : g.lines)
      if (!l.device.empty() && same_device(other.device, l.device)) {
        usage(other.device == l.device ? "port " + l.device + " given twice"
                                       : "ports " + other.device + " and " + l.device + " are one device");
        return kExitUsage;
      }
    g.lines.push_back(l);
  }
  g.workers.resize(g.lines.size());
  // Before the record is touched: a run that cannot show its screen leaves no trace.
  // Asked on the plain terminal, before the screen takes it over.
  if (!o.order.empty() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !ask_operator(g)) {
    usage("an order's run needs its operator: VANTIRO_OPERATOR, or a name typed at the start");
    return kExitUsage;
  }
  if (!p::terminal_open()) {
    std::fputs(p::kNeedsTerminal, stderr);
    return kExitUsage;
  }
  // The record's file and schema are made here, once: workers that all found
  // no file would race to make it, and the losers would refuse to program.
  record::open(context, image::file_name);
  const record::Code rc = record::drain();
  const std::string record_notice =
      rc == record::kUnreachable ? "Record: " + record::reason().substr(0, ui::kFaultWidth - 8) : "";
  record::close();

  p::install(p::terminal_console(), p::terminal_keyboard(), p::monotonic_clock(), p::termios_port(),
             p::sound_from(context.sound));
  p::set_start_attr(p::console().initial_attr());
  p::set_cursor(p::CursorShape::hidden);
  draw_frame(g.image, g.delay);
  for (size_t i = 0; i < g.lines.size(); ++i) draw_port(static_cast<int>(i), g.lines[i]);
  draw_summary(g.totals);
  draw_notice(!record_notice.empty() ? record_notice : rules_notice);
  loop(g);
  return kExitOk;
}

}  // namespace

std::function<int()> define_command(CLI::App* command, const p::Context& context) {
  auto o = std::make_shared<GangOptions>();
  command->add_option("-p,--port", o->specs, "device path, COM1..COM9 or usb:VID:PID[:SERIAL]; once per port, up to 16")
      ->type_name("PORT")
      ->allow_extra_args(false);
  command->add_option("image", o->image, "image file every port writes and steps; default the program's .wri")
      ->type_name("IMAGE");
  command->add_option("--order", o->order, "run the work order NAME on every port (its image, settings and count)")
      ->type_name("NAME");
  command->add_flag("--auto", o->auto_start,
                    "after a PASS a port waits until its pager is gone and a new one answers, then writes it");
  command->footer(kGangHelp);
  return [o, context] { return run_gang(*o, context); };
}

}  // namespace vantiro::gang
