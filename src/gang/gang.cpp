// gang.cpp: the gang's arguments and its loop.
//
// The loop blocks in one poll() on the keyboard and every worker's pipe, with
// a time-out only while a tone is sounding or a redraw is held back; between
// events it takes no CPU at all. A burst of progress lines from many ports is
// drawn into the screen buffer as it comes, and sent to the terminal at most
// every kPresentMs, so sixteen ports at full speed cost the terminal no more
// than one.
#include "gang/gang.h"

#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gang/engine.h"
#include "gang/gang_screen.h"
#include "gang/tone_queue.h"
#include "job/exit_codes.h"
#include "job/operator.h"
#include "image/program_name.h"
#include "platform/text.h"
#include "record/orders.h"
#include "record/record.h"
#include "platform/devices.h"
#include "platform/key_decoder.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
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
    "      read, an order whose image changed, or no interactive terminal\n"
    "  4   --order: the record cannot be read\n"
    "  5   --order: the order is complete or closed; the screen never opens\n";

struct Gang {
  p::Context context;       // the environment main read
  Engine e;                 // the ports, their workers, the master image and the totals
  std::string operator_name;  // an order's operator, as its rows carry it
  ToneQueue tones;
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

[[noreturn]] void leave() {
  p::restore_start_attr();
  p::clrscr();
  p::set_cursor(p::CursorShape::block);
  p::exit_process(kExitOk);
}

void redraw_port(Gang& g, int i) {
  draw_port(i, g.e.lines[i]);
  g.dirty = true;
}

// The title row: what runs, and for an order how far it has come and for whom.
std::string title_of(const Gang& g) {
  char t[160];
  if (g.e.order.empty())
    std::snprintf(t, sizeof t, "Gang programming   Image %s   $D:%d", g.e.image.c_str(), g.e.delay);
  else
    std::snprintf(t, sizeof t, "Gang   Order %s  %lld/%lld   Operator %s   $D:%d", g.e.order.c_str(), g.e.done, g.e.goal,
                  g.operator_name.empty() ? "-" : g.operator_name.c_str(), g.e.delay);
  return t;
}

// The screen's side of the engine: each change drawn, each end heard.
void attach_view(Gang& g) {
  g.e.view.changed = [&g](int i) { redraw_port(g, i); };
  g.e.view.event = [&g](int i, const Event&) { redraw_port(g, i); };
  g.e.view.notice = [&g](const std::string& text) {
    draw_notice(text);
    g.dirty = true;
  };
  g.e.view.ended = [&g](int i, Outcome o, int) {
    if (o != Outcome::kStopped && o != Outcome::kSamePager)
      queue_tone(g.tones, o == Outcome::kPass ? ToneKind::kPass : ToneKind::kFail);
    if (!g.e.order.empty() && o == Outcome::kPass) {
      // Every station's PASS rows count: the record says how far the order is; this gang adds its own.
      int n = 0;
      record::open(g.context, image::file_name);
      if (record::order_passes(g.e.order, &n) == record::kOk) g.e.done = n;
      else ++g.e.done;
      record::close();
      draw_title(title_of(g));
    }
    redraw_port(g, i);
    draw_summary(g.e.totals);
    if (g.quitting && !engine_running(g.e)) leave();
  };
}

void on_key(Gang& g, int key) {
  if (g.quitting) return;
  if (g.asking) {
    g.asking = false;
    draw_notice("");
    g.dirty = true;
    if (!ui::yes(key)) return;
    if (!engine_running(g.e)) leave();
    g.quitting = true;
    engine_stop_all(g.e);
    draw_notice("Stopping the running transfers ...");
    return;
  }
  if (key == ui::kSpace) {
    engine_start_all(g.e, g.auto_start);
  } else if (key == ui::kEsc) {
    engine_stop_all(g.e);
  } else if (key == ui::kF8) {
    g.asking = true;
    ui::ask();
    g.dirty = true;
  } else {
    const int i = port_of_key(key);
    if (i >= 0 && i < static_cast<int>(g.e.lines.size())) engine_start(g.e, i, g.auto_start);
  }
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
    engine_poll_fds(g.e, &fds, &port_of_fd);
    const int timeout = due < 0 ? -1 : static_cast<int>(due > now ? due - now : 0);
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) p::exit_process(1);
    for (size_t k = 1; k < fds.size(); ++k)
      if (fds[k].revents != 0) engine_output(g.e, port_of_fd[k]);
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
    g.e.worker_extra.push_back(std::string(job::kOperatorFlag) + "=" + name);
    g.operator_name = name;
    return true;
  }
}

int run_gang(const GangOptions& o, const p::Context& context) {
  Gang g;
  g.context = context;
  g.auto_start = o.auto_start;
  Setup set;
  set.argv0 = context.program;
  set.specs = o.specs;
  if (set.specs.empty()) set.specs = split_ports(context.gang.c_str());
  if (set.specs.empty()) {
    usage("no ports: give -p PORT for each, or list them in VANTIRO_GANG");
    return kExitUsage;
  }
  set.image = o.image;
  set.order = o.order;
  set.context = context;
  std::string why, rules_notice;
  if (!engine_setup(g.e, set, &why, &rules_notice)) {
    if (g.e.refused_exit == 0) {
      usage(why);
      return kExitUsage;
    }
    std::fprintf(stderr, "vantiro: %s\n", p::printable(why).c_str());
    return g.e.refused_exit;
  }
  for (size_t i = 0; i < g.e.lines.size(); ++i) g.e.traces.push_back(trace_of(context.trace, static_cast<int>(i)));
  // Before the record is touched: a run that cannot show its screen leaves no trace.
  // Asked on the plain terminal, before the screen takes it over.
  if (!o.order.empty() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !ask_operator(g)) {
    usage("an order's run needs its operator: VANTIRO_OPERATOR, or a name typed at the start");
    return kExitUsage;
  }
  if (g.operator_name.empty()) g.operator_name = job::operator_name(context.operator_name);
  if (!p::terminal_open()) {
    std::fputs(p::kNeedsTerminal, stderr);
    return kExitUsage;
  }
  std::string record_notice = engine_open_record(context);
  if (!record_notice.empty()) record_notice = "Record: " + record_notice.substr(0, ui::kFaultWidth - 8);

  p::install(p::terminal_console(), p::terminal_keyboard(), p::monotonic_clock(), p::termios_port(),
             p::sound_from(context.sound));
  p::set_start_attr(p::console().initial_attr());
  p::set_cursor(p::CursorShape::hidden);
  attach_view(g);
  draw_frame(title_of(g));
  for (size_t i = 0; i < g.e.lines.size(); ++i) draw_port(static_cast<int>(i), g.e.lines[i]);
  draw_summary(g.e.totals);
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
