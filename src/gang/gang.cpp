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
#include "gang/port_line.h"
#include "gang/tone_queue.h"
#include "gang/workers.h"
#include "image/program_name.h"
#include "job/exit_codes.h"
#include "image/settings_file.h"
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
  std::string argv0;
  std::string image;
  int delay = 50;
  std::vector<PortLine> lines;
  std::vector<Worker> workers;
  Totals totals;
  ToneQueue tones;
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
  if (o != Outcome::kStopped) queue_tone(g.tones, o == Outcome::kPass ? ToneKind::kPass : ToneKind::kFail);
  redraw_port(g, i);
  draw_summary(g.totals);
}

// VANTIRO_TRACE with the port's key appended: workers that all appended to
// one file would interleave their lines, and no port's trace could be read.
std::string trace_of(int i) {
  const char* trace = std::getenv("VANTIRO_TRACE");
  return trace && *trace ? std::string(trace) + "." + port_key(i) : "";
}

void start_port(Gang& g, int i) {
  PortLine& l = g.lines[i];
  if (running(l)) return;
  const long long now = p::now_ms();
  begin(l, g.totals, now);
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
  if (!spawn_worker(g.workers[i], g.argv0.c_str(), l.device, g.delay, g.image, trace_of(i), &why)) {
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

void on_output(Gang& g, int i) {
  Worker& w = g.workers[i];
  PortLine& l = g.lines[i];
  std::vector<std::string> lines;
  const bool open = read_lines(w, &lines);
  for (const std::string& s : lines) apply(l, parse_event(s));
  if (!lines.empty()) redraw_port(g, i);
  if (open) return;
  const int code = reap_worker(w);
  ended(g, i, finish(l, g.totals, code, p::now_ms()));
  if (g.quitting && !any_running(g)) leave();
}

void loop(Gang& g) {
  std::vector<pollfd> fds;
  std::vector<int> port_of_fd;
  for (;;) {
    while (p::key_waiting()) on_key(g, p::key_code(p::take_key()));
    const long long now = p::now_ms();
    long long due = play_tones(g.tones, now);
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
};

int run_gang(const GangOptions& o, const char* program) {
  Gang g;
  g.argv0 = program;
  g.image = o.image;
  std::vector<std::string> specs = o.specs;
  if (specs.empty()) specs = split_ports(std::getenv("VANTIRO_GANG"));
  if (specs.empty()) {
    usage("no ports: give -p PORT for each, or list them in VANTIRO_GANG");
    return kExitUsage;
  }
  if (static_cast<int>(specs.size()) > kMaxPorts) {
    usage("more than 16 ports");
    return kExitUsage;
  }
  if (g.image.empty()) g.image = std::string(image::file_name) + ".wri";
  const int fd = open(g.image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    usage("cannot read " + g.image + ": " + std::strerror(errno));
    return kExitUsage;
  }
  close(fd);
  image::fileini_load();
  g.delay = settings::delay_second;
  for (const std::string& s : specs) {
    PortLine l;
    l.spec = s;
    resolve(l);
    for (const PortLine& other : g.lines)
      if (!l.device.empty() && other.device == l.device) {
        usage("port " + l.device + " given twice");
        return kExitUsage;
      }
    g.lines.push_back(l);
  }
  g.workers.resize(g.lines.size());
  // Before the record is touched: a run that cannot show its screen leaves no trace.
  if (!p::terminal_open()) {
    std::fputs(p::kNeedsTerminal, stderr);
    return kExitUsage;
  }
  // The record's file and schema are made here, once: workers that all found
  // no file would race to make it, and the losers would refuse to program.
  record::open(image::file_name);
  const record::Code rc = record::drain();
  const std::string record_notice =
      rc == record::kUnreachable ? "Record: " + record::reason().substr(0, ui::kFaultWidth - 8) : "";
  record::close();

  p::install(p::terminal_console(), p::terminal_keyboard(), p::monotonic_clock(), p::termios_port(),
             p::sound_from_env());
  p::set_start_attr(p::console().initial_attr());
  p::set_cursor(p::CursorShape::hidden);
  draw_frame(g.image, g.delay);
  for (size_t i = 0; i < g.lines.size(); ++i) draw_port(static_cast<int>(i), g.lines[i]);
  draw_summary(g.totals);
  draw_notice(record_notice);
  loop(g);
  return kExitOk;
}

}  // namespace

std::function<int()> define_command(CLI::App* command, const char* program) {
  auto o = std::make_shared<GangOptions>();
  command->add_option("-p,--port", o->specs, "device path, COM1..COM9 or usb:VID:PID[:SERIAL]; once per port, up to 16")
      ->type_name("PORT")
      ->allow_extra_args(false);
  command->add_option("image", o->image, "image file every port writes and steps; default the program's .wri")
      ->type_name("IMAGE");
  command->footer(kGangHelp);
  const std::string prog = program ? program : "vantiro";
  return [o, prog] { return run_gang(*o, prog.c_str()); };
}

}  // namespace vantiro::gang
