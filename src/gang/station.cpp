// station.cpp: the engine's second front end: ports run for a controller, events to subscribers.
//
// One poll() waits on the stop signals, every worker's pipe and every
// connection. A worker's line is read as it comes and turned into events
// at once; a client is only ever written as far as it takes (control/hub.h),
// so no client can hold up a worker, and the workers do the transfers.
#include "gang/station.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "control/hub.h"
#include "control/protocol.h"
#include "gang/engine.h"
#include "job/exit_codes.h"
#include "job/operator.h"
#include "job/order.h"
#include "image/program_name.h"
#include "link/transfer.h"
#include "platform/devices.h"
#include "platform/net.h"
#include "platform/real_backends.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "record/orders.h"
#include "record/record.h"

namespace vantiro::gang {

namespace p = platform;
namespace c = control;
using nlohmann::ordered_json;
using namespace job::exit_codes;

namespace {

// Once stopping, what the clients are still owed is sent for at most this long.
constexpr long long kFlushMs = 1000;

const char* const kStationHelp =
    "Runs the ports of a gang without a screen, for a line's controller (a PLC, an MES, a script).\n"
    "It speaks JSON lines (vantiro(7)) on standard input and output, or over TCP with --listen.\n"
    "Each port idles until a start for it (or --start), then writes, waits for the swap and\n"
    "writes the next pager, until stop or the order's end.\n\n"
    "Exit codes:\n"
    "  0   quit, SIGTERM or SIGINT (every port stopped safely first), or standard input ended\n"
    "      with no port running\n"
    "  2   usage: bad option or argument, no ports or more than 16, an image that cannot be\n"
    "      read, an address off loopback without --token, a token file that cannot be read\n"
    "  4   --order: the record cannot be read\n"
    "  5   --order: the order is complete or closed; no port starts\n";

// The protocol's words for Outcome and PortState, in their order: one each, so no value reads past the end.
constexpr const char* kOutcomes[] = {"pass", "fail", "stopped", "same_pager"};
constexpr const char* kStates[] = {"idle", "running", "pass", "fail", "stopped"};
static_assert(std::size(kOutcomes) == static_cast<size_t>(Outcome::kSamePager) + 1, "one word per outcome");
static_assert(std::size(kStates) == static_cast<size_t>(PortState::kStopped) + 1, "one word per port state");

struct StationOptions {
  std::vector<std::string> specs;
  std::string image;
  std::string order;
  bool start = false;
  std::string listen;
  std::string token;
};

struct Station {
  p::Context context;           // the environment main read
  Engine e;
  Setup setup;
  c::Hub hub;
  std::string operator_name;
  std::vector<int> last_phase;  // per port: the phase its latest phase event named, -1 none
  std::vector<char> said_waiting;
  bool order_due = false;       // a PASS came: the order's figures follow once this wake-up's rows are out
  bool stopping = false;        // quit or a signal: every port stops, then the station ends
  long long stopped_at = -1;    // when every port had stopped
};

void usage(const std::string& why) { std::fprintf(stderr, "vantiro: station: %s (see vantiro station --help)\n", why.c_str()); }

void event(Station& s, const char* name, const ordered_json& fields) { c::hub_event(s.hub, c::event_line(name, fields)); }

ordered_json port_fields(const Station& s, int i) {
  ordered_json j;
  j["port"] = s.e.lines[i].spec;
  return j;
}

ordered_json port_status(const Station& s, int i) {
  const PortLine& l = s.e.lines[i];
  ordered_json j = port_fields(s, i);
  j["device"] = l.device;
  j["state"] = kStates[static_cast<int>(l.state)];
  j["phase"] = job::kPhaseNames[static_cast<int>(l.phase)];
  j["waiting"] = running(l) && l.awaiting_swap && l.phase == WorkPhase::kConnecting;
  j["looping"] = static_cast<size_t>(i) < s.e.looping.size() && s.e.looping[i];
  j["serial_no"] = l.serial_no;
  j["capcode"] = l.capcode;
  j["pass"] = l.pass;
  j["fail"] = l.fail;
  j["reason"] = l.reason;
  return j;
}

ordered_json status(const Station& s) {
  ordered_json j;
  ordered_json ports = ordered_json::array();
  for (size_t i = 0; i < s.e.lines.size(); ++i) ports.push_back(port_status(s, static_cast<int>(i)));
  j["ports"] = ports;
  j["image"] = s.e.image;
  j["order"] = s.e.order;
  j["operator"] = s.operator_name;
  j["totals"] = {{"pass", s.e.totals.pass},
                 {"fail", s.e.totals.fail},
                 {"stopped", s.e.totals.stopped},
                 {"port_faults", s.e.totals.port_faults}};
  j["stopping"] = s.stopping;
  j["events_dropped"] = s.hub.events_dropped;
  j["clients_dropped"] = s.hub.clients_dropped;
  return j;
}

// The order's figures from the record, as every station that shares it counts them.
void order_event(Station& s, const std::string& text) {
  if (s.e.order.empty()) return;
  int done = 0;
  record::open(s.context, image::file_name);
  const record::Code rc = record::order_passes(s.e.order, &done);
  record::close();
  ordered_json j;
  j["name"] = s.e.order;
  if (rc == record::kOk) {
    j["done"] = done;
    j["left"] = s.e.goal > done ? s.e.goal - done : 0;
    j["complete"] = done >= s.e.goal;
  }
  if (!text.empty()) j["text"] = text;
  event(s, "order", j);
}

// The order's figures after the PASSes of one wake-up: one look-up in the record for them all, made
// after their rows have gone, so that no port's result waits on another's count.
void order_after_passes(Station& s) {
  if (!s.order_due) return;
  s.order_due = false;
  order_event(s, "");
}

void on_event(Station& s, int i, const Event& e) {
  ordered_json j = port_fields(s, i);
  switch (e.kind) {
    case EventKind::kPhase: {
      const int ph = static_cast<int>(e.phase);
      if (s.last_phase[i] != ph) {
        s.last_phase[i] = ph;
        j["phase"] = job::kPhaseNames[ph];
        j["serial_no"] = s.e.lines[i].serial_no;
        j["capcode"] = s.e.lines[i].capcode;
        event(s, "phase", j);
        j = port_fields(s, i);
      }
      if (e.phase == WorkPhase::kStoring) return;
      j["phase"] = job::kPhaseNames[ph];
      j["done"] = e.done;
      j["total"] = e.total;
      event(s, "progress", j);
      return;
    }
    case EventKind::kRow:
      j["row"] = e.entry;
      event(s, "result", j);
      if (e.entry.value("result", -1) == link::kWriteEnd) s.order_due = true;
      return;
    case EventKind::kError:
      j["text"] = e.text;
      j["port_fault"] = e.port_fault;
      event(s, "fault", j);
      return;
    default:
      return;
  }
}

void on_changed(Station& s, int i) {
  const PortLine& l = s.e.lines[i];
  if (running(l) && l.awaiting_swap && !s.said_waiting[i]) {
    s.said_waiting[i] = 1;
    event(s, "waiting", port_fields(s, i));
  }
}

void on_ended(Station& s, int i, Outcome o, int code) {
  const PortLine& l = s.e.lines[i];
  s.last_phase[i] = -1;
  s.said_waiting[i] = 0;
  ordered_json j = port_fields(s, i);
  j["phase"] = "ended";
  j["outcome"] = kOutcomes[static_cast<int>(o)];
  j["exit_code"] = code;
  j["reason"] = l.reason;
  event(s, "phase", j);
  if (code == kExitOrderComplete) {
    order_after_passes(s);  // the count the PASSes before it ended bring, then why it ended
    order_event(s, l.reason);
  }
}

void attach_view(Station& s) {
  s.e.view.event = [&s](int i, const Event& e) { on_event(s, i, e); };
  s.e.view.changed = [&s](int i) { on_changed(s, i); };
  s.e.view.ended = [&s](int i, Outcome o, int code) { on_ended(s, i, o, code); };
  s.e.view.notice = [&s](const std::string& text) { event(s, "fault", {{"port", nullptr}, {"text", text}}); };
  s.last_phase.assign(s.e.lines.size(), -1);
  s.said_waiting.assign(s.e.lines.size(), 0);
}

// The operator goes to each worker in its words, after the order's.
void give_operator(Station& s) {
  const std::string flag = std::string(job::kOperatorFlag) + "=";
  std::erase_if(s.e.worker_extra, [&](const std::string& a) { return a.rfind(flag, 0) == 0; });
  if (!s.operator_name.empty()) s.e.worker_extra.push_back(flag + s.operator_name);
}

// The ports a request names: every one for "", else the one given with -p by that text or device.
bool ports_of(const Station& s, const std::string& name, std::vector<int>* out) {
  for (size_t i = 0; i < s.e.lines.size(); ++i)
    if (name.empty() || s.e.lines[i].spec == name || (!s.e.lines[i].device.empty() && s.e.lines[i].device == name))
      out->push_back(static_cast<int>(i));
  return !out->empty();
}

// Another order (or the same one again) for the next starts: set up as at launch, the ports kept.
bool switch_order(Station& s, const std::string& name, std::string* why) {
  if (!job::valid_name(name)) {
    *why = std::string("order ") + job::order_text[job::kOrderName];
    return false;
  }
  Setup set = s.setup;
  set.image.clear();
  set.order = name;
  Engine next;
  std::string rules_notice;
  if (!engine_setup(next, set, why, &rules_notice)) return false;
  next.traces = s.e.traces;
  next.totals = s.e.totals;
  for (size_t i = 0; i < next.lines.size(); ++i) {
    next.lines[i].pass = s.e.lines[i].pass;
    next.lines[i].fail = s.e.lines[i].fail;
    next.lines[i].unstored = s.e.lines[i].unstored;
  }
  // The ports' workers go on: one whose words the new run changes is replaced at its next start.
  next.workers = std::move(s.e.workers);
  s.e = std::move(next);
  s.setup = set;
  attach_view(s);
  give_operator(s);
  return true;
}

void handle(Station& s, const c::Incoming& in) {
  const c::Request& r = in.request;
  auto ok = [&](const ordered_json& f = ordered_json::object()) { c::hub_reply(s.hub, in.client, c::reply_ok(r.id, f)); };
  auto fail = [&](c::Fault code, const std::string& why = "") {
    c::hub_reply(s.hub, in.client, c::reply_error(r.id, code, why));
  };
  std::vector<int> ports;
  switch (r.cmd) {
    case c::Cmd::kStatus:
      ok(status(s));
      return;
    case c::Cmd::kStart: {
      if (s.stopping) return fail(c::Fault::kRefused, "the station is stopping");
      if (!ports_of(s, r.port, &ports)) return fail(c::Fault::kNoPort);
      if (!s.e.order.empty() && s.operator_name.empty())
        return fail(c::Fault::kRefused, "an order's run needs its operator: send operator first");
      ordered_json started = ordered_json::array();
      for (int i : ports) {
        engine_start(s.e, i, true);
        started.push_back(s.e.lines[i].spec);
      }
      ok({{"ports", started}});
      return;
    }
    case c::Cmd::kStop: {
      if (!ports_of(s, r.port, &ports)) return fail(c::Fault::kNoPort);
      ordered_json stopped = ordered_json::array();
      for (int i : ports) {
        engine_stop(s.e, i);
        stopped.push_back(s.e.lines[i].spec);
      }
      ok({{"ports", stopped}});
      return;
    }
    case c::Cmd::kOrder: {
      if (s.stopping) return fail(c::Fault::kRefused, "the station is stopping");
      if (engine_running(s.e)) return fail(c::Fault::kRefused, "ports are running: stop them first");
      std::string why;
      if (!switch_order(s, r.name, &why)) return fail(c::Fault::kRefused, why);
      ok({{"order", s.e.order}, {"image", s.e.image}, {"goal", s.e.goal}});
      return;
    }
    case c::Cmd::kOperator: {
      if (engine_running(s.e)) return fail(c::Fault::kRefused, "ports are running: stop them first");
      const std::string name = job::operator_name(r.name);
      if (name.empty()) return fail(c::Fault::kBadRequest, "name holds no operator's name");
      s.operator_name = name;
      give_operator(s);
      ok({{"operator", name}});
      return;
    }
    case c::Cmd::kQuit:
      s.stopping = true;
      engine_stop_all(s.e);
      ok();
      return;
    default:
      fail(c::Fault::kRefused);  // the hub answers the rest itself
      return;
  }
}

int signal_fd() {
  const sigset_t set = p::block_signals({SIGTERM, SIGINT, SIGHUP});
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

int run_station(const StationOptions& o, const p::Context& context) {
  Station s;
  s.context = context;
  s.setup.argv0 = context.program;
  s.setup.specs = o.specs;
  s.setup.image = o.image;
  s.setup.order = o.order;
  std::string why, rules_notice;
  if (s.setup.specs.empty()) {
    usage("no ports: give -p PORT for each");
    return kExitUsage;
  }
  std::string host;
  int port = 0;
  if (!o.listen.empty() && !p::parse_listen(o.listen, &host, &port)) {
    usage("--listen " + o.listen + ": not ADDR:PORT with a numeric address, e.g. 127.0.0.1:7000 or [::1]:7000");
    return kExitUsage;
  }
  if (!o.token.empty()) {
    std::string warning;
    const bool read = p::read_token_file(o.token, &s.hub.token, &why, &warning);
    if (!warning.empty()) std::fprintf(stderr, "vantiro: station: %s\n", warning.c_str());
    if (!read) {
      usage(why);
      return kExitUsage;
    }
  } else if (!o.listen.empty() && !p::is_loopback(host)) {
    usage("listening on " + host + " lets the network command the line: give --token FILE, whose token each "
          "connection's first line must carry, or listen on 127.0.0.1");
    return kExitUsage;
  }
  if (!engine_setup(s.e, s.setup, &why, &rules_notice)) {
    // An order that cannot start is not a usage fault: the caller gets the code the gang and write --step give.
    if (s.e.refused_exit == 0) {
      usage(why);
      return kExitUsage;
    }
    std::fprintf(stderr, "vantiro: station: %s\n", p::printable(why).c_str());
    return s.e.refused_exit;
  }
  for (size_t i = 0; i < s.e.lines.size(); ++i) s.e.traces.push_back(trace_of(context.trace, static_cast<int>(i)));
  s.operator_name = job::operator_name(context.operator_name);
  give_operator(s);
  if (!o.order.empty() && o.start && s.operator_name.empty()) {
    usage("--start with an order needs its operator: VANTIRO_OPERATOR");
    return kExitUsage;
  }
  p::install(p::null_console(), nullptr, p::monotonic_clock(), nullptr, p::null_speaker());
  if (!o.listen.empty()) {
    int bound = 0;
    if (!c::hub_listen(s.hub, host, port, &bound, &why)) {
      usage("cannot listen on " + o.listen + ": " + why);
      return kExitUsage;
    }
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::fprintf(stderr, "vantiro: station: listening on %s:%d%s\n", shown.c_str(), bound,
                 s.hub.token.empty() ? "" : " (token required)");
  } else {
    c::hub_add_stdio(s.hub, p::now_ms());
  }
  ordered_json ports = ordered_json::array();
  for (const PortLine& l : s.e.lines) ports.push_back(l.spec);
  s.hub.hello["program"] = "vantiro";
  s.hub.hello["version"] = VANTIRO_VERSION;
  s.hub.hello["ports"] = ports;
  if (const std::string notice = engine_open_record(context); !notice.empty())
    std::fprintf(stderr, "vantiro: station: record: %s\n", notice.c_str());
  if (!rules_notice.empty()) std::fprintf(stderr, "vantiro: station: %s\n", rules_notice.c_str());

  // A client that goes mid-write must not end the station with SIGPIPE.
  p::ignore_signals({SIGPIPE});
  const int sig = signal_fd();
  attach_view(s);
  if (o.start) engine_start_all(s.e, true);

  std::vector<pollfd> fds;
  std::vector<int> port_of;
  std::vector<c::Incoming> requests;
  for (;;) {
    c::hub_flush(s.hub);  // what the last wake-up said, before the next wait
    const long long now = p::now_ms();
    const bool idle = !engine_running(s.e);
    // Nobody can tell the station more: it ends once its ports have.
    if (idle && s.hub.listen_fd < 0 && s.hub.stdin_ended) s.stopping = true;
    if (s.stopping && idle) {
      if (s.stopped_at < 0) s.stopped_at = now;
      bool owed = false;
      for (const c::Client& cl : s.hub.clients) owed = owed || cl.out.size() > cl.out_at;
      if (!owed || now - s.stopped_at >= kFlushMs) break;
    }
    fds.clear();
    port_of.clear();
    fds.push_back({sig, POLLIN, 0});
    engine_poll_fds(s.e, &fds, &port_of);
    const size_t hub_from = fds.size();
    c::hub_poll_fds(s.hub, &fds);
    long long due = c::hub_deadline(s.hub);
    if (s.stopping && idle) due = due < 0 ? s.stopped_at + kFlushMs : std::min(due, s.stopped_at + kFlushMs);
    const int timeout = due < 0 ? -1 : static_cast<int>(due > now ? due - now : 0);
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      while (read(sig, &info, sizeof info) == sizeof info) {
      }
      s.stopping = true;
      engine_stop_all(s.e);
    }
    for (size_t k = 1; k < hub_from; ++k)
      if (fds[k].revents != 0) engine_output(s.e, port_of[k - 1]);
    order_after_passes(s);
    requests.clear();
    c::hub_service(s.hub, fds.data() + hub_from, fds.size() - hub_from, p::now_ms(), &requests);
    for (const c::Incoming& in : requests) handle(s, in);
  }
  c::hub_close(s.hub);
  return kExitOk;
}

}  // namespace

std::function<int()> define_station(CLI::App* command, const p::Context& context) {
  auto o = std::make_shared<StationOptions>();
  command->add_option("-p,--port", o->specs, "device path, COM1..COM9 or usb:VID:PID[:SERIAL]; once per port, up to 16")
      ->type_name("PORT")
      ->allow_extra_args(false);
  command->add_option("image", o->image, "image file every port writes and steps; default the program's .wri")
      ->type_name("FILE");
  command->add_option("--order", o->order, "run the work order NAME on every port (its image, settings and count)")
      ->type_name("NAME");
  command->add_flag("--start", o->start, "start every port at once, as a start for each would");
  command->add_option("--listen", o->listen, "speak the protocol over TCP at ADDR:PORT instead of stdin and stdout")
      ->type_name("ADDR:PORT");
  command->add_option("--token", o->token, "file holding the token each connection's first line must carry")
      ->type_name("FILE");
  command->footer(kStationHelp);
  return [o, context] { return run_station(*o, context); };
}

}  // namespace vantiro::gang
