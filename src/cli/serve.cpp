// serve.cpp: the line view's server: routes, limits, the token and a clean stop.
//
// Read-only by construction: the record is reached only through a
// record::Reader, whose connection cannot write. Only GET is routed, and a
// request that carries a body is refused before any handler runs, its body
// never read. The pool serves kMaxConnections at once; further connections
// wait in its queue. A slow client can't hold the pool: a request's headers
// must be in within kHeaderMs, one address holds kMaxPerAddress connections at
// most, and the token is checked as soon as the headers are in.
// SIGTERM and SIGINT are taken by one thread with sigwait, which stops the
// server; the handlers finish their requests and the process exits 0.
// The pages and their handlers are the route table of cli/serve_routes.h: this
// file registers each and copies its reply out, and owns only the HTTP side.
#include "cli/serve.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/commands.h"
#include "cli/order_commands.h"
#include "cli/progress.h"
#include "cli/serve_html.h"
#include "cli/serve_routes.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "job/order.h"
#include "link/transfer.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "record/views.h"

namespace vantiro::cli {

namespace {

using nlohmann::ordered_json;
using web::Html;
using web::Tab;

constexpr int kLineRefreshS = 2;
constexpr int kChartRefreshS = 30;
constexpr int kShiftHours = 12;
// The duplicates are counted as rows are stored; the banner is still reused this long, so a page costs only its own query.
constexpr long long kBannerEveryMs = 5000;
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain; charset=utf-8";
// No page needs a script; forbidding them all makes a text that slipped past escaping inert.
// No page belongs in another site's frame either.
constexpr const char* kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'; frame-ancestors 'none'";
// What one client may hold of the server: a few tabs' worth of connections, and
// the time its request's headers may take, however slowly they trickle in.
constexpr int kMaxPerAddress = 8;
constexpr int kHeaderMs = 5000;
constexpr int kIoMs = 5000;   // any one read or write once the headers are in

long long steady_ms();

// An accepted connection as the server reads it: every read of a request's
// request line and headers ends by the request's deadline, whatever pace its
// bytes come at, and nothing past the blank line that ends the headers is
// ever read (the server takes no bodies). Leftover bytes end the connection.
class GuardedStream : public httplib::Stream {
 public:
  explicit GuardedStream(int fd) : fd_(fd) {}

  // A new request: its headers must be in by now + kHeaderMs.
  void next_request() {
    deadline_ = steady_ms() + kHeaderMs;
    tail_ = 0;
    in_headers_ = true;
  }
  // Whether bytes past the last request's headers are waiting (a body, or a pipelined request).
  bool leftover() const { return got_ > used_; }

  bool is_readable() const override { return in_headers_ && (got_ > used_ || wait(POLLIN, read_ms())); }
  bool is_writable() const override { return wait(POLLOUT, kIoMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (!in_headers_ || size == 0) return 0;
    if (got_ == used_) {
      if (!wait(POLLIN, read_ms())) return -1;
      const ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
      if (n <= 0) return n;
      got_ = static_cast<size_t>(n);
      used_ = 0;
    }
    // Hand out bytes up to the end of the headers at most: CRLF CRLF, or LF LF.
    size_t n = 0;
    while (n < size && used_ < got_ && in_headers_) {
      const char c = buf_[used_++];
      ptr[n++] = c;
      tail_ = (tail_ << 8 | static_cast<unsigned char>(c)) & 0xFFFFFFFF;
      if (tail_ == 0x0D0A0D0A || (tail_ & 0xFFFF) == 0x0A0A) in_headers_ = false;
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait(POLLOUT, kIoMs)) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  long long deadline_ = 0;
  bool in_headers_ = false;
  uint32_t tail_ = 0;
  char buf_[4096];
  size_t got_ = 0, used_ = 0;

  int read_ms() const {
    const long long left = deadline_ - steady_ms();
    return left <= 0 ? 0 : static_cast<int>(left);
  }
  bool wait(short events, int ms) const {
    pollfd p{fd_, events, 0};
    for (;;) {
      const int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
  }
  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if ((peer ? ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len)
              : ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len)) != 0)
      return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }
};

// The line view's server: each connection runs through a GuardedStream, and
// one client address holds at most kMaxPerAddress of them; one more is told
// so at once, before a byte of it is read.
class LineServer : public httplib::Server {
 private:
  std::mutex lock_;
  std::map<std::string, int> per_address_;

  bool process_and_close_socket(socket_t sock) override {
    GuardedStream strm(sock);
    std::string ip;
    int port = 0;
    strm.get_remote_ip_and_port(ip, port);
    bool admitted = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      admitted = ++per_address_[ip] <= kMaxPerAddress;
    }
    if (!admitted) {
      static constexpr char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: 39\r\n\r\ntoo many connections from this address\n";
      strm.write(kBusy, sizeof kBusy - 1);
    } else {
      bool closed = false;
      for (size_t n = 0; n < keep_alive_max_count_ && !closed && is_running(); ++n) {
        strm.next_request();
        if (!strm.is_readable()) break;  // idle, or the client gone
        if (!process_request(strm, n + 1 == keep_alive_max_count_, closed, nullptr) || strm.leftover()) break;
      }
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      if (--per_address_[ip] == 0) per_address_.erase(ip);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }
};

using web::Query;
using web::Reply;
using web::Site;

// The server's own: its record and its token. What the handlers share is the Site.
struct Server {
  record::Reader* reader = nullptr;
  std::string token;          // empty: no token asked for (loopback only)
};

// Steady clock rather than wall clock, so setting the system time can neither freeze the banner
// nor make it expire early.
long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The replace handler turns bytes that are not UTF-8 into U+FFFD; with the library's default
// handler dump would throw on them and the request would end as a 500.
std::string json_text(const ordered_json& j) { return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"; }

std::string unreachable_text(Site& s) {
  const std::string why = s.view->reason();
  return "The record cannot be read: " + (why.empty() ? std::string(record::code_text[record::kUnreachable]) : why) +
         ". This page shows the record again as soon as it can be read.";
}

// The duplicates banner for every page; empty when there are none or the record cannot say.
Html banner(Site& s) {
  std::lock_guard<std::mutex> g(s.banner_lock);
  const long long now = steady_ms();
  if (s.banner_at == 0 || now - s.banner_at >= kBannerEveryMs) {
    std::vector<record::Duplicate> d;
    record::DuplicateTotals n;
    if (s.view->duplicates(&d, &n) == record::kOk) {
      s.banner = web::duplicates_banner(d, n);
      s.dup_serial = n.serial_extra;
      s.dup_capcode = n.capcode_extra;
    }
    s.banner_at = now;
  }
  return s.banner;
}

Reply page_reply(Site& s, Tab tab, record::Code c, const Html& body, int refresh) {
  const bool ok = c == record::kOk;
  std::string notice;
  if (c == record::kOff) notice = "The record is off (VANTIRO_RECORD=off): there is nothing to show.";
  if (c == record::kUnreachable) notice = unreachable_text(s);
  // A page that says the record is away keeps refreshing, so it comes back by itself.
  return Reply{ok ? 200 : 503, kHtml,
               web::page(tab, ok ? banner(s) : Html(), notice, ok ? body : Html(), ok ? refresh : kLineRefreshS * 5)
                   .str(),
               {}};
}

Reply json_reply(Site& s, record::Code c, const std::string& body) {
  if (c == record::kOk) return Reply{200, kJson, body, {}};
  return Reply{503, kJson, json_text(ordered_json{{"error", c == record::kOff ? "record off" : unreachable_text(s)}}), {}};
}

Reply text_reply(int status, const std::string& text) { return Reply{status, kText, text + "\n", {}}; }

Reply bad_request(const std::string& why) { return text_reply(400, why); }

std::optional<long long> time_param(const Query& q, const char* key, bool* bad) {
  const std::optional<std::string> v = q.param(key);
  if (!v) return std::nullopt;
  long long ms = 0;
  if (!record::parse_iso(*v, &ms)) {
    *bad = true;
    return std::nullopt;
  }
  return ms;
}

// The remainder is shifted to be non-negative, so times before 1970 round down as well: 5400000
// gives 3600000, and -1 gives -3600000 rather than 0.
long long hour_floor(long long ms) { return ms - ((ms % 3600000) + 3600000) % 3600000; }

// --- the Line page -------------------------------------------------------------------

ordered_json live_json(const std::vector<record::Live>& live) {
  ordered_json a = ordered_json::array();
  for (const record::Live& l : live)
    a.push_back(ordered_json{{"station", l.station},
                             {"port", l.port},
                             {"state", record::live_state_text[static_cast<int>(l.state)]},
                             {"percent", l.percent},
                             {"text", l.text},
                             {"serial_no", l.serial_no},
                             {"capcode", l.capcode},
                             {"order", l.order_no},
                             {"operator", l.operator_name},
                             {"updated_at", record::iso_utc(l.updated_ms)},
                             {"stale", l.stale},
                             {"order_done", l.order_done >= 0 ? ordered_json(l.order_done) : ordered_json(nullptr)},
                             {"order_goal", l.order_goal >= 0 ? ordered_json(l.order_goal) : ordered_json(nullptr)}});
  return a;
}

// Each live row's order, done against its goal: the record's count of every station,
// so each tile shows how far the whole line has come.
void add_progress(const std::vector<web::OrderCard>& orders, std::vector<record::Live>* live) {
  for (record::Live& l : *live) {
    if (l.order_no.empty()) continue;
    for (const web::OrderCard& o : orders)
      if (o.name == l.order_no) {
        l.order_done = o.done;
        l.order_goal = o.goal;
      }
  }
}

// --- This shift ------------------------------------------------------------------------

record::Code shift_figures(Site& s, web::ShiftPage* f) {
  f->from_ms = hour_floor(record::now_ms()) - (kShiftHours - 1) * 3600000LL;
  const record::Code c = s.view->shift(f->from_ms, kShiftHours, &f->hours);
  for (const record::Hour& h : f->hours) {
    f->attempts += h.attempts;
    f->pass += h.pass;
    f->first += h.first;
    f->first_pass += h.first_pass;
  }
  return c;
}

ordered_json shift_json(const web::ShiftPage& f) {
  ordered_json hours = ordered_json::array();
  for (const record::Hour& h : f.hours)
    hours.push_back(ordered_json{{"from", record::iso_utc(h.from_ms)},
                                 {"attempts", h.attempts},
                                 {"pass", h.pass},
                                 {"first", h.first},
                                 {"first_pass", h.first_pass}});
  return ordered_json{{"from", record::iso_utc(f.from_ms)}, {"attempts", f.attempts}, {"pass", f.pass},
                      {"first", f.first},                   {"first_pass", f.first_pass}, {"hours", hours}};
}

// --- Failures --------------------------------------------------------------------------

struct FailureQuery {
  // Holds when the request names neither a period nor a time; it has to be one of the names in
  // kPeriods, since failure_query looks it up like a request's own word.
  std::string period = "12h";
  std::optional<long long> since, until;
};

bool failure_query(const Query& req, FailureQuery* q, std::string* why) {
  bool bad = false;
  q->since = time_param(req, "since", &bad);
  q->until = time_param(req, "until", &bad);
  if (bad) {
    *why = "since and until are ISO times, e.g. 2024-05-01T08:00Z";
    return false;
  }
  if (q->since || q->until) {
    q->period = "";
    return true;
  }
  if (const auto it = req.params.find("period"); it != req.params.end()) q->period = it->second;
  for (const web::Period& p : web::kPeriods) {
    if (q->period != p.name) continue;
    if (p.hours > 0) q->since = record::now_ms() - p.hours * 3600000LL;
    return true;
  }
  *why = "period is one of 1h, 8h, 12h, 24h, 7d, all";
  return false;
}

ordered_json bars_json(const std::vector<record::Bar>& bars) {
  ordered_json a = ordered_json::array();
  for (const record::Bar& b : bars) a.push_back(ordered_json{{"label", b.label}, {"count", b.count}});
  return a;
}

// --- Rows ------------------------------------------------------------------------------

bool row_filter(const Query& req, record::RowFilter* f, std::string* why) {
  auto text = [&](const char* key) { return req.param(key); };
  f->serial_no = text("serial");
  f->station = text("station");
  bool bad = false;
  f->since_ms = time_param(req, "since", &bad);
  if (bad) {
    *why = "since is an ISO time, e.g. 2024-05-01T08:00Z";
    return false;
  }
  if (const auto r = text("result")) {
    if (r->size() != 1 || (*r)[0] < '0' || (*r)[0] > '7') {
      *why = "result is a transfer result 0..7";
      return false;
    }
    f->result = (*r)[0] - '0';
  }
  if (const auto k = text("kind")) {
    for (size_t i = 0; i < std::size(record::operation_text); ++i)
      if (*k == record::operation_text[i]) f->operation = static_cast<record::Operation>(i);
    if (!f->operation) {
      *why = "kind is one of read, write, version, calibrate, release, retire, audit";
      return false;
    }
  }
  if (const auto n = text("limit")) {
    f->limit = std::atoi(n->c_str());
    if (f->limit < 1) {
      *why = "limit is 1.." + std::to_string(record::kMaxRows);
      return false;
    }
  }
  f->limit = std::min(f->limit, record::kMaxRows);
  return true;
}

// --- Orders ----------------------------------------------------------------------------

// Every order as `order status --json` has it, oldest first. A registration this
// build cannot read (a newer station's) is left out rather than guessed at. With !whole only the
// head is true (name, state, goal, done, failed): the ranges' holders and the plan, which cost a
// walk of each range's spent rows, are not asked for the Line page's refresh.
record::Code orders_json(Site& s, ordered_json* out, bool whole = true) {
  *out = ordered_json::array();
  std::vector<record::OrderRow> regs;
  if (const record::Code c = s.view->orders(&regs); c != record::kOk) return c;
  std::vector<std::pair<const record::OrderRow*, job::Order>> known;
  std::vector<record::OrderAsk> asks;
  for (const record::OrderRow& row : regs) {
    job::Order o;
    if (job::from_json(row.json, &o) != job::kOrderOk) continue;
    record::OrderAsk a{row.name};
    if (whole && o.serials.set()) {
      a.serial_first = o.serials.first;
      a.serial_last = o.serials.last;
    }
    if (whole && o.capcodes.set()) {
      a.capcode_first = o.capcodes.first;
      a.capcode_last = o.capcodes.last;
    }
    asks.push_back(std::move(a));
    known.emplace_back(&row, std::move(o));
  }
  std::vector<record::OrderFigures> figures;
  if (const record::Code c = s.view->order_figures(asks, &figures); c != record::kOk) return c;
  for (size_t k = 0; k < known.size(); ++k) {
    const auto& [row, o] = known[k];
    record::PlanFigures plan;
    const bool with_plan = whole && o.plan.set();
    if (with_plan)
      if (const record::Code c = s.view->plan_figures(row->name, &plan); c != record::kOk) return c;
    out->push_back(order_status_json(o, *row, figures[k].counts, figures[k].held, with_plan ? &plan : nullptr));
  }
  return record::kOk;
}

// An order's card, taken from its `order status --json` object: the page shows what the
// command and /api/orders say, since one function makes all three. The texts are moved out
// of the object, which is the page's own, rather than copied. The Line page's bars and tiles need
// only the head of a card (!whole): its name, state and counts.
web::OrderCard order_card(ordered_json& j, bool whole) {
  const auto text = [](ordered_json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? std::move(it->get_ref<std::string&>()) : std::string();
  };
  const auto count = [](const ordered_json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<long long>() : 0LL;
  };
  const auto share = [](const ordered_json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  const auto list = [](ordered_json& o, const char* key) -> ordered_json* {
    const auto it = o.find(key);
    return it != o.end() && it->is_array() ? &*it : nullptr;
  };
  web::OrderCard c;
  c.name = text(j, "order");
  c.state = text(j, "state");
  c.goal = count(j, "goal");
  c.done = count(j, "done");
  c.failed = count(j, "failed");
  if (!whole) return c;
  c.locked = j.value("locked", false);
  c.quantity = count(j, "quantity");
  c.reworks = count(j, "reworks");
  c.remaining = count(j, "remaining");
  c.yield_pct = share(j, "yield_pct");
  c.first_pass_pct = share(j, "first_pass_yield_pct");
  c.last_serial = text(j, "last_serial");
  c.created = text(j, "created");
  c.closed = text(j, "closed");
  if (const auto it = j.find("image"); it != j.end() && it->is_object()) c.image_path = text(*it, "path");
  if (ordered_json* a = list(j, "stations")) {
    c.stations.reserve(a->size());
    for (auto& st : *a)
      c.stations.push_back({text(st, "station"), count(st, "done"), count(st, "failed"), count(st, "reworks"),
                            share(st, "yield_pct"), text(st, "last_serial")});
  }
  if (ordered_json* a = list(j, "skipped")) {
    c.skipped.reserve(a->size());
    for (auto& k : *a)
      c.skipped.push_back({text(k, "field") == "serial_no", text(k, "value"), count(k, "row"), text(k, "text")});
  }
  if (const auto it = j.find("plan"); it != j.end() && it->is_object()) {
    const ordered_json* skipped = list(*it, "skipped");
    c.plan = web::OrderPlanFigures{text(*it, "path"), count(*it, "rows"), count(*it, "used"), count(*it, "left"),
                                   skipped ? static_cast<long long>(skipped->size()) : 0};
  }
  if (const auto it = j.find("end"); it != j.end() && it->is_object()) {
    c.end_cause = text(*it, "cause");
    c.end_text = text(*it, "text");
  }
  return c;
}

record::Code order_cards(Site& s, std::vector<web::OrderCard>* out, bool whole) {
  ordered_json j;
  const record::Code c = orders_json(s, &j, whole);
  out->clear();
  out->reserve(j.size());
  for (auto& o : j) out->push_back(order_card(o, whole));
  return c;
}

// The Line page's quiet counts, from the same per-port counters as /metrics.
record::Code line_counts(Site& s, web::LineCounts* n) {
  std::vector<record::Counter> counts;
  if (const record::Code c = s.view->counters(&counts); c != record::kOk) return c;
  for (const record::Counter& k : counts) {
    n->maybe_written += k.maybe_written;
    if (k.port_fault) n->port_faults += k.count;
    else if (k.result == record::kPass) n->pass += k.count;
    else n->fail += k.count;
  }
  banner(s);
  std::lock_guard<std::mutex> g(s.banner_lock);
  n->duplicates = s.dup_serial + s.dup_capcode;
  return record::kOk;
}

// --- /metrics --------------------------------------------------------------------------

// The Prometheus text format. Every label's values come from a bounded set (the
// stations and ports of the line, the open orders, the result and state words),
// never from free text; ratios run 0..1, times are _timestamp_seconds, and each
// family has one HELP and one TYPE line, even while it has no series.
class Metrics {
 public:
  void family(const char* name, const char* type, const char* help) {
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    name_ = name;
  }
  void sample(const std::string& labels, const std::string& value) {
    out_ += name_ + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
  }
  void sample(const std::string& labels, long long value) { sample(labels, std::to_string(value)); }
  std::string text() const { return out_; }

 private:
  std::string out_, name_;
};

std::string label(const char* key, const std::string& value) {
  return std::string(key) + "=\"" + web::prom_label(value) + "\"";
}

std::string seconds(long long ms) {
  char v[32];
  std::snprintf(v, sizeof v, "%.3f", static_cast<double>(ms) / 1000.0);
  return v;
}

std::string metrics(Site& s, long long now) {
  std::vector<record::Counter> counts;
  std::vector<record::Live> live;
  std::vector<record::OrderRow> regs;
  const bool up = s.view->counters(&counts) == record::kOk && s.view->live(now, &live) == record::kOk &&
                  s.view->orders(&regs) == record::kOk;
  Metrics m;
  m.family("vantiro_record_up", "gauge", "Whether the record could be read (1) or not (0).");
  m.sample("", up ? 1 : 0);
  if (!up) return m.text();

  struct Port {
    long long attempts = 0, pass = 0, port_faults = 0, maybe_written = 0;
    std::map<int, long long> fails;  // by result
  };
  std::map<std::pair<std::string, std::string>, Port> ports;
  for (const record::Counter& c : counts) {
    Port& p = ports[{c.station, c.port}];
    p.maybe_written += c.maybe_written;
    if (c.port_fault) {
      p.port_faults += c.count;
      continue;
    }
    p.attempts += c.count;
    if (c.result == record::kPass) p.pass += c.count;
    else p.fails[c.result] += c.count;
  }
  auto at = [](const std::string& station, const std::string& port) {
    return label("station", station) + "," + label("port", port);
  };
  m.family("vantiro_attempts_total", "counter", "Write attempts on a pager (port faults not counted).");
  for (const auto& [k, p] : ports) m.sample(at(k.first, k.second), p.attempts);
  m.family("vantiro_pass_total", "counter", "Writes that verified (PASS).");
  for (const auto& [k, p] : ports) m.sample(at(k.first, k.second), p.pass);
  m.family("vantiro_fail_total", "counter", "Writes that failed, by the result's word.");
  for (const auto& [k, p] : ports)
    for (const auto& [result, n] : p.fails)
      m.sample(at(k.first, k.second) + "," + label("result", link::shown(result) ? link::result_word[result] : "other"),
               n);
  m.family("vantiro_port_faults_total", "counter", "Writes that ended at a port fault, no pager tried.");
  for (const auto& [k, p] : ports) m.sample(at(k.first, k.second), p.port_faults);
  m.family("vantiro_maybe_written_total", "counter",
           "Writes that failed once their data had begun: the pager may hold the identity.");
  for (const auto& [k, p] : ports) m.sample(at(k.first, k.second), p.maybe_written);
  banner(s);  // renews the duplicate counts at the banner's pace
  long long dup_serial = 0, dup_capcode = 0;
  {
    std::lock_guard<std::mutex> g(s.banner_lock);
    dup_serial = s.dup_serial;
    dup_capcode = s.dup_capcode;
  }
  m.family("vantiro_duplicate_passes_total", "counter",
           "PASS rows holding a serial number or slot-0 capcode an earlier PASS row holds.");
  m.sample(label("field", "serial_no"), dup_serial);
  m.sample(label("field", "capcode"), dup_capcode);

  m.family("vantiro_live_state", "gauge", "A port's live state: 1 for the state it is in, 0 for the others.");
  for (const record::Live& l : live)
    for (int k = 0; k < record::kLiveStates; ++k)
      m.sample(at(l.station, l.port) + "," + label("state", record::live_state_text[k]),
               static_cast<int>(l.state) == k ? 1 : 0);
  m.family("vantiro_live_progress_ratio", "gauge", "A writing port's progress through the data block, 0 to 1.");
  for (const record::Live& l : live) {
    char v[16];
    std::snprintf(v, sizeof v, "%.2f", std::clamp(l.percent, 0, 100) / 100.0);
    m.sample(at(l.station, l.port), v);
  }
  m.family("vantiro_live_updated_timestamp_seconds", "gauge", "When a port's live state was last written, Unix time.");
  for (const record::Live& l : live) m.sample(at(l.station, l.port), seconds(l.updated_ms));

  struct OrderFigures {
    std::string name;
    long long goal = 0, done = 0, failed = 0;
  };
  std::vector<OrderFigures> open;
  std::vector<record::OrderAsk> asks;
  for (const record::OrderRow& row : regs) {
    job::Order o;
    if (row.closed || job::from_json(row.json, &o) != job::kOrderOk) continue;
    open.push_back({row.name, job::goal(o), 0, 0});
    asks.push_back(record::OrderAsk{row.name});
  }
  std::vector<record::OrderFigures> counted;
  if (s.view->order_figures(asks, &counted) != record::kOk) open.clear();
  for (size_t k = 0; k < open.size(); ++k) {
    open[k].done = counted[k].counts.total.done;
    open[k].failed = counted[k].counts.total.failed;
  }
  // Only open orders: a closed one's series end, so the set stays as small as the line's work.
  m.family("vantiro_order_done", "gauge", "An open work order's PASS writes.");
  for (const OrderFigures& o : open) m.sample(label("order", o.name), o.done);
  m.family("vantiro_order_goal", "gauge", "An open work order's goal: its quantity, or the size of its range.");
  for (const OrderFigures& o : open) m.sample(label("order", o.name), o.goal);
  m.family("vantiro_order_failed_total", "counter", "An open work order's failed writes.");
  for (const OrderFigures& o : open) m.sample(label("order", o.name), o.failed);

  // Each receiver's lag: "" is the outbox before any receiver has run; the receivers are the line's own.
  std::vector<record::OutboxLag> lag;
  s.view->outbox(&lag);
  m.family("vantiro_outbox_waiting", "gauge", "Stored rows a receiver has not yet acknowledged.");
  for (const record::OutboxLag& l : lag) m.sample(label("sink", l.sink), l.waiting);
  m.family("vantiro_outbox_lag_seconds", "gauge", "How long the oldest of them has waited.");
  for (const record::OutboxLag& l : lag) m.sample(label("sink", l.sink), std::to_string(l.seconds));
  m.family("vantiro_outbox_dead", "gauge", "Rows a receiver refused for good.");
  for (const record::OutboxLag& l : lag) m.sample(label("sink", l.sink), l.dead);
  return m.text();
}

// --- routes ----------------------------------------------------------------------------
// Each handler reads its query, fills its page's model from the view, and hands it to the page's
// renderer (cli/serve_html.h) and web::page; JSON goes out as is. No handler writes markup.

Reply line_page(Site& s, const Query&) {
  const long long now = record::now_ms();
  std::vector<record::Live> live;
  record::Code c = s.view->live(now, &live);
  web::LinePage p;
  p.now_ms = now;
  if (c == record::kOk) c = order_cards(s, &p.orders, false);
  if (c == record::kOk) c = line_counts(s, &p.counts);
  add_progress(p.orders, &live);
  p.live = std::move(live);
  return page_reply(s, Tab::line, c, web::line_body(p), kLineRefreshS);
}

Reply live_api(Site& s, const Query&) {
  std::vector<record::Live> live;
  record::Code c = s.view->live(record::now_ms(), &live);
  std::vector<web::OrderCard> orders;
  if (c == record::kOk) c = order_cards(s, &orders, false);
  add_progress(orders, &live);
  return json_reply(s, c, json_text(live_json(live)));
}

Reply shift_page(Site& s, const Query&) {
  web::ShiftPage f;
  const record::Code c = shift_figures(s, &f);
  return page_reply(s, Tab::shift, c, web::shift_body(f), kChartRefreshS);
}

Reply shift_api(Site& s, const Query&) {
  web::ShiftPage f;
  const record::Code c = shift_figures(s, &f);
  return json_reply(s, c, json_text(shift_json(f)));
}

Reply summary_api(Site& s, const Query& q) {
  bool bad = false;
  const std::optional<long long> since = time_param(q, "since", &bad);
  if (bad) return bad_request("since is an ISO time, e.g. 2024-05-01T08:00Z");
  record::Summary sum;
  const record::Code c = s.view->summary(since, &sum);
  return json_reply(s, c, record::summary_json(sum));
}

Reply failures(Site& s, const Query& query, bool as_json) {
  FailureQuery q;
  std::string why;
  if (!failure_query(query, &q, &why)) return bad_request(why);
  std::vector<record::Bar> by_text, by_port;
  const record::Code c = s.view->pareto(q.since, q.until, &by_text, &by_port);
  if (!as_json)
    return page_reply(s, Tab::failures, c, web::failures_body({q.period, q.since, by_text, by_port}), kChartRefreshS);
  return json_reply(s, c,
                    json_text(ordered_json{{"since", q.since ? ordered_json(record::iso_utc(*q.since)) : ordered_json(nullptr)},
                                           {"until", q.until ? ordered_json(record::iso_utc(*q.until)) : ordered_json(nullptr)},
                                           {"fail", web::bar_total(by_text)},
                                           {"by_text", bars_json(by_text)},
                                           {"by_port", bars_json(by_port)}}));
}
Reply failures_page(Site& s, const Query& q) { return failures(s, q, false); }
Reply failures_api(Site& s, const Query& q) { return failures(s, q, true); }

Reply orders_page(Site& s, const Query&) {
  std::vector<web::OrderCard> cards;
  const record::Code c = order_cards(s, &cards, true);
  // The page puts the work in hand first: open orders, then the rest, newest first in each.
  std::stable_sort(cards.begin(), cards.end(), [](const web::OrderCard& a, const web::OrderCard& b) {
    const bool oa = a.state == "open", ob = b.state == "open";
    if (oa != ob) return oa;
    return a.created > b.created;
  });
  return page_reply(s, Tab::orders, c, web::orders_cards(cards), kChartRefreshS);
}

Reply orders_api(Site& s, const Query&) {
  ordered_json j;
  const record::Code c = orders_json(s, &j);
  return json_reply(s, c, json_text(j));
}

Reply rows(Site& s, const Query& q, bool as_json) {
  web::RowsPage p;
  std::string why;
  if (!row_filter(q, &p.filter, &why)) return bad_request(why);
  const record::Code c = s.view->rows(p.filter, &p.rows);
  if (as_json) return json_reply(s, c, record::to_json(p.rows));
  return page_reply(s, Tab::rows, c, web::rows_body(p), 0);
}
Reply rows_page(Site& s, const Query& q) { return rows(s, q, false); }
Reply rows_api(Site& s, const Query& q) { return rows(s, q, true); }

// One pager's whole history, oldest first, as record history has it.
Reply unit(Site& s, const Query& q, bool as_json) {
  record::RowFilter f;
  web::UnitPage p;
  p.serial = q.arg;
  f.serial_no = p.serial;
  f.limit = record::kMaxRows;
  const record::Code c = s.view->rows(f, &p.rows);
  std::reverse(p.rows.begin(), p.rows.end());
  if (as_json) return json_reply(s, c, record::to_json(p.rows));
  return page_reply(s, Tab::rows, c, web::unit_body(p), 0);
}
Reply unit_page(Site& s, const Query& q) { return unit(s, q, false); }
Reply unit_api(Site& s, const Query& q) { return unit(s, q, true); }

Reply image_file(Site& s, const Query& q) {
  const long long id = std::atoll(q.arg.c_str());
  record::Image img{};
  const record::Code c = s.view->image(id, &img);
  if (c == record::kNotFound || c == record::kNoImage)
    return text_reply(404, "record " + std::to_string(id) + ": " + record::code_text[c]);
  if (c != record::kOk) return text_reply(503, unreachable_text(s));
  char text[512];
  const int n = image::wri_text(img, text, sizeof text);
  return Reply{200, "application/octet-stream", std::string(text, static_cast<size_t>(n)),
               {{"Content-Disposition", "attachment; filename=\"record-" + std::to_string(id) + ".wri\""}}};
}

Reply metrics_text(Site& s, const Query&) {
  return Reply{200, "text/plain; version=0.0.4; charset=utf-8", metrics(s, record::now_ms()), {}};
}

}  // namespace

namespace web {

// Each path's page and its /api/ twin; the pages' tabs are web::tab_path.
const Route kRoutes[] = {
    {"/", 0, 0, line_page},
    {"/api/live", 0, 0, live_api},
    {"/shift", 0, 0, shift_page},
    {"/api/shift", 0, 0, shift_api},
    {"/api/summary", 0, 0, summary_api},
    {"/failures", 0, 0, failures_page},
    {"/api/failures", 0, 0, failures_api},
    {"/orders", 0, 0, orders_page},
    {"/api/orders", 0, 0, orders_api},
    {"/rows", 0, 0, rows_page},
    {"/api/rows", 0, 0, rows_api},
    {"/unit/", 5, 5, unit_page},     // a serial number
    {"/api/unit/", 5, 5, unit_api},
    {"/image/", 1, 18, image_file},  // a row's id
    {"/metrics", 0, 0, metrics_text},
};
const size_t kRouteCount = std::size(kRoutes);

std::optional<std::string> Query::param(const std::string& key) const {
  const auto it = params.find(key);
  if (it == params.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

const Route* match(std::string_view path, std::string* arg) {
  for (const Route& r : kRoutes) {
    const std::string_view head = r.path;
    if (r.max_digits == 0) {
      if (path != head) continue;
      arg->clear();
      return &r;
    }
    if (path.substr(0, head.size()) != head) continue;
    const std::string_view tail = path.substr(head.size());
    if (tail.size() < static_cast<size_t>(r.min_digits) || tail.size() > static_cast<size_t>(r.max_digits)) continue;
    if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    *arg = std::string(tail);
    return &r;
  }
  return nullptr;
}

std::string pattern(const Route& r) {
  if (r.max_digits == 0) return r.path;
  return std::string(r.path) + "(\\d{" + std::to_string(r.min_digits) +
         (r.min_digits == r.max_digits ? "" : "," + std::to_string(r.max_digits)) + "})";
}

Reply answer(Site& s, std::string_view path, const Query& q) {
  Query with = q;
  const Route* r = match(path, &with.arg);
  if (!r) return text_reply(404, "no such page");
  return r->handle(s, with);
}

}  // namespace web

namespace {

// The HTTP server's side of the table: each route registered once, its reply copied out.
void routes(httplib::Server& http, Site& site) {
  for (size_t k = 0; k < web::kRouteCount; ++k) {
    const web::Route& r = web::kRoutes[k];
    http.Get(web::pattern(r), [&site, &r](const httplib::Request& req, httplib::Response& res) {
      Query q;
      if (req.matches.size() > 1) q.arg = req.matches[1].str();
      for (const auto& [key, value] : req.params) q.params.emplace(key, value);  // the first of each
      Reply reply = r.handle(site, q);
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      res.set_content(std::move(reply.body), reply.type);
    });
  }
}

}  // namespace


int serve_command(const ServeOptions& o) {
  std::string host;
  int port = 0;
  if (!parse_listen(o.listen, &host, &port)) {
    diag("--listen " + o.listen + ": not ADDR:PORT with a numeric address, e.g. 127.0.0.1:8080 or [::1]:8080");
    return kExitUsage;
  }
  Server s;
  if (!o.token.empty()) {
    std::string why;
    std::string warning;
    const bool read = platform::read_token_file(o.token, &s.token, &why, &warning);
    if (!warning.empty()) diag("serve: " + warning);
    if (!read) {
      diag(why);
      return kExitUsage;
    }
  } else if (!is_loopback(host)) {
    diag("serve: listening on " + host + " opens the record to the network: give --token FILE, whose token every "
         "request must then carry (Authorization: Bearer), or listen on 127.0.0.1");
    return kExitUsage;
  }
  s.reader = record::open_reader(o.record.c_str(), image::file_name);
  if (record::reader_kind(s.reader) == record::Kind::off) {
    record::close_reader(s.reader);
    diag("serve: the record is off (VANTIRO_RECORD=off): there is nothing to serve");
    return kExitUsage;
  }
  web::ReaderView view(s.reader);
  Site site;
  site.view = &view;

  // Each of the pool's threads would otherwise keep a malloc arena of its own:
  // a few MB each that a small read-only server never needs back.
  mallopt(M_ARENA_MAX, 1);

  // Signals go to the one thread that waits for them, never to a handler mid-request.
  const sigset_t stop_signals = platform::block_signals({SIGTERM, SIGINT});
  platform::ignore_signals({SIGPIPE});

  LineServer http;
  http.new_task_queue = [] { return new httplib::ThreadPool(kMaxConnections); };
  http.set_payload_max_length(0);
  // A page is headers then body in two writes: without this a kept-alive client waits out a delayed ACK on each.
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(100);
  http.set_keep_alive_timeout(5);
  http.set_read_timeout(5, 0);
  http.set_write_timeout(5, 0);
  http.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", kPolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    // The token first: nothing else of a request without it is looked at.
    if (!s.token.empty()) {
      const std::string auth = req.get_header_value("Authorization");
      constexpr size_t kScheme = 7;  // "Bearer ", the scheme in any case
      if (auth.size() <= kScheme || strncasecmp(auth.c_str(), "bearer ", kScheme) != 0 ||
          !platform::same_secret(auth.substr(kScheme), s.token)) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer");
        res.set_content("a bearer token is needed\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // A byte range is ignored: the whole page is small, while thousands of ranges of it are not.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string length = req.get_header_value("Content-Length");
    if ((!length.empty() && length != "0") || req.has_header("Transfer-Encoding")) {
      res.status = 413;
      res.set_header("Connection", "close");
      res.set_content("this server takes no request bodies\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      res.set_content("read-only: GET only\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("internal error\n", "text/plain; charset=utf-8");
  });
  routes(http, site);
  // SO_REUSEADDR only (the library's default adds SO_REUSEPORT, which lets a second server share
  // the port and split the requests between two records): a held port is refused.
  int listening = -1;
  http.set_socket_options([&listening](int sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });

  errno = 0;
  const int bound = port == 0 ? http.bind_to_any_port(host) : (http.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    if (errno == EADDRINUSE) diag("serve: port " + std::to_string(port) + " is in use");
    else diag("serve: cannot listen on " + o.listen + ": " + std::strerror(errno));
    record::close_reader(s.reader);
    return kExitUsage;
  }
  // The library listens with a queue of 5; a second listen() only resizes it, to as many
  // connections as the pool serves, so a burst waits for a thread rather than being refused.
  if (listening >= 0) ::listen(listening, kMaxConnections);
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // The target of a server may carry a password: only the kind is shown.
  diag("serve: http://" + shown_host + ":" + std::to_string(bound) + "/ (" +
       record::kind_text[static_cast<int>(record::reader_kind(s.reader))] + " record" +
       (s.token.empty() ? "" : ", bearer token required") + ")");

  std::atomic<bool> done{false};
  std::thread stopper([&] {
    const timespec tick{0, 200 * 1000 * 1000};
    while (!done) {
      if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
        http.stop();
        return;
      }
    }
  });
  const bool clean = http.listen_after_bind();
  done = true;
  stopper.join();
  record::close_reader(s.reader);
  diag("serve: stopped");
  return clean || !http.is_running() ? kExitOk : kExitUsage;
}

}  // namespace vantiro::cli
