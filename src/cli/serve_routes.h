// serve_routes.h: the line view's routes, a table of thin handlers over what the record says.
//
// A handler takes the site and one request's query and returns its reply; it
// asks the record only through the site's View, so a test gives it a fake one
// and reads the reply without a server or a socket. The HTTP server
// (cli/serve.cpp) registers each route of kRoutes and copies the reply out.
//
//   View     what the pages ask of the record, one call per question; ReaderView asks a record::Reader
//   Query    one request as a handler sees it: the digits a route takes after its path, and the parameters
//   Reply    a handler's answer: status, content type, body and any further headers
//   Site     what the handlers share: the view, and the duplicates banner as last found
//   Route    one entry of kRoutes: its path, the digits it takes after it (none for an exact path), its handler
//   match    the route a path names, its digits in *arg; null when none does
//   pattern  the route as the HTTP server's path pattern
//   answer   the reply of the route path names, 404 when none does
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <utility>
#include <vector>

#include "cli/serve_html.h"
#include "record/plans.h"
#include "record/views.h"

namespace vantiro::cli::web {

class View {
 public:
  virtual ~View() = default;
  virtual std::string reason() = 0;  // why the record cannot be read, "" when it can or says nothing
  virtual record::Code live(long long now_ms, std::vector<record::Live>* out) = 0;
  virtual record::Code summary(std::optional<long long> since_ms, record::Summary* out) = 0;
  virtual record::Code shift(long long from_ms, int hours, std::vector<record::Hour>* out) = 0;
  virtual record::Code pareto(std::optional<long long> since_ms, std::optional<long long> until_ms,
                              std::vector<record::Bar>* by_text, std::vector<record::Bar>* by_port) = 0;
  virtual record::Code rows(const record::RowFilter& f, std::vector<record::Entry>* out) = 0;
  virtual record::Code image(long long id, record::Image* out) = 0;
  virtual record::Code duplicates(std::vector<record::Duplicate>* out, record::DuplicateTotals* totals) = 0;
  virtual record::Code counters(std::vector<record::Counter>* out) = 0;
  virtual record::Code outbox(std::vector<record::OutboxLag>* out) = 0;
  virtual record::Code orders(std::vector<record::OrderRow>* out) = 0;
  virtual record::Code order_counts(const std::string& name, record::OrderCounts* out) = 0;
  virtual record::Code range_holders(bool serial, long long first, long long last, std::vector<record::Entry>* out) = 0;
  virtual record::Code plan_figures(const std::string& order, record::PlanFigures* out) = 0;
  // Many orders' counts and range holders at once. This one asks order_counts and range_holders per
  // order, as a fake view answers; a record's view asks them all in a few statements.
  virtual record::Code order_figures(const std::vector<record::OrderAsk>& asks, std::vector<record::OrderFigures>* out);
};

inline record::Code View::order_figures(const std::vector<record::OrderAsk>& asks,
                                        std::vector<record::OrderFigures>* out) {
  out->assign(asks.size(), record::OrderFigures{});
  for (size_t i = 0; i < asks.size(); ++i) {
    const record::OrderAsk& a = asks[i];
    if (const record::Code c = order_counts(a.name, &(*out)[i].counts); c != record::kOk) return c;
    for (bool serial : {true, false}) {
      const long long first = serial ? a.serial_first : a.capcode_first, last = serial ? a.serial_last : a.capcode_last;
      if (first > last) continue;
      if (const record::Code c = range_holders(serial, first, last, &(*out)[i].held[serial ? 0 : 1]); c != record::kOk)
        return c;
    }
  }
  return record::kOk;
}

class ReaderView : public View {
 public:
  explicit ReaderView(record::Reader* r) : r_(r) {}
  std::string reason() override { return record::reader_reason(r_); }
  record::Code live(long long now_ms, std::vector<record::Live>* out) override { return record::live(r_, now_ms, out); }
  record::Code summary(std::optional<long long> since_ms, record::Summary* out) override {
    return record::summary(r_, since_ms, out);
  }
  record::Code shift(long long from_ms, int hours, std::vector<record::Hour>* out) override {
    return record::shift(r_, from_ms, hours, out);
  }
  record::Code pareto(std::optional<long long> since_ms, std::optional<long long> until_ms,
                      std::vector<record::Bar>* by_text, std::vector<record::Bar>* by_port) override {
    return record::pareto(r_, since_ms, until_ms, by_text, by_port);
  }
  record::Code rows(const record::RowFilter& f, std::vector<record::Entry>* out) override {
    return record::rows(r_, f, out);
  }
  record::Code image(long long id, record::Image* out) override { return record::image(r_, id, out); }
  record::Code duplicates(std::vector<record::Duplicate>* out, record::DuplicateTotals* totals) override {
    return record::duplicates(r_, out, totals);
  }
  record::Code counters(std::vector<record::Counter>* out) override { return record::counters(r_, out); }
  record::Code outbox(std::vector<record::OutboxLag>* out) override { return record::outbox(r_, out); }
  record::Code orders(std::vector<record::OrderRow>* out) override { return record::orders(r_, out); }
  record::Code order_counts(const std::string& name, record::OrderCounts* out) override {
    return record::order_counts(r_, name, out);
  }
  record::Code range_holders(bool serial, long long first, long long last, std::vector<record::Entry>* out) override {
    return record::range_holders(r_, serial, first, last, out);
  }
  record::Code plan_figures(const std::string& order, record::PlanFigures* out) override {
    return record::plan_figures(r_, order, out);
  }
  record::Code order_figures(const std::vector<record::OrderAsk>& asks, std::vector<record::OrderFigures>* out) override {
    return record::order_figures(r_, asks, out);
  }

 private:
  record::Reader* r_;
};

struct Query {
  std::string arg;                            // the digits after a route's path ("" for an exact one)
  std::map<std::string, std::string> params;  // each parameter's first value
  std::optional<std::string> param(const std::string& key) const;  // none when absent or empty
};

struct Reply {
  int status = 200;
  std::string type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Site {
  View* view = nullptr;
  std::mutex banner_lock;
  Html banner;                // the duplicates banner as last found
  long long dup_serial = 0;   // and its PASS rows past the first of each serial number,
  long long dup_capcode = 0;  // and of each slot-0 capcode
  long long banner_at = 0;    // when, steady ms; 0 = never
};

struct Route {
  const char* path;
  int min_digits, max_digits;  // the digits it takes after path; 0, 0 for an exact path
  Reply (*handle)(Site& s, const Query& q);
};
extern const Route kRoutes[];
extern const size_t kRouteCount;

const Route* match(std::string_view path, std::string* arg);
std::string pattern(const Route& r);
Reply answer(Site& s, std::string_view path, const Query& q);

}  // namespace vantiro::cli::web
