// serve_html.h: the line view's pages as text: escaping, the page frame, the
// tiles, the tables and the SVG charts, drawn here so the browser runs no code.
//
// Every text from a pager, a file or the record passes through html() before
// it reaches a page, and through prom_label() before it reaches /metrics.
//
//   html          text as HTML: & < > " ' as entities, control bytes and broken UTF-8 as U+FFFD
//   prom_label    a Prometheus label value: \ " and newline escaped, broken UTF-8 replaced
//   page          one whole page: title, navigation, duplicates banner, a notice, the body
//   tiles         the Line page's tiles, one per station and port; a stale one keeps its state and colour
//                 and says "no news for N s"
//   line_counts   the Line page's quiet row of counts: PASS, FAIL, port faults, maybe written, duplicates
//   line_orders   the Line page's bar of each open order
//   shift_chart   pagers per hour as bars, yield and first-pass yield as lines, in SVG
//   pareto_chart  bars most first with the cumulative share as a line, in SVG
//   rows_table    the Rows page's table, each row coloured by its result's word; each id links to its image file
//   OrderCard     the Orders page's view of one order: the figures of `order status --json`, typed
//   orders_cards  the Orders page: one card per order, its progress as an SVG bar, its figures,
//                 its end, the identities its run stepped past, and a table per station
//   duplicates_banner  the banner text of the duplicates, "" when there are none; n counts those not listed
//   Html          markup built so that escaping cannot be forgotten: only a string literal (the
//                 program's own markup) becomes Html as it is; any other text enters by Html::text,
//                 escaped, or as a number; a fragment another builder made enters by Html::made
#pragma once
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/views.h"

namespace vantiro::cli::web {

enum class Tab : int { line = 0, shift, failures, orders, rows };
inline constexpr const char* tab_text[] = {"Line", "This shift", "Failures", "Orders", "Rows"};
static_assert(std::size(tab_text) == static_cast<size_t>(Tab::rows) + 1, "one text per tab");
inline constexpr const char* tab_path[] = {"/", "/shift", "/failures", "/orders", "/rows"};
static_assert(std::size(tab_path) == std::size(tab_text), "one path per tab");

std::string html(const std::string& text);

class Html {
 public:
  Html() = default;
  template <size_t N>
  Html(const char (&markup)[N]) : s_(markup) {}  // NOLINT: a literal is this program's own markup
  static Html text(const std::string& t) { return Html(html(t), 0); }
  static Html number(long long v) { return Html(std::to_string(v), 0); }
  static Html made(std::string markup) { return Html(std::move(markup), 0); }  // from a function of this file
  Html& operator+=(const Html& h) {
    s_ += h.s_;
    return *this;
  }
  friend Html operator+(Html a, const Html& b) { return a += b; }
  const std::string& str() const { return s_; }

 private:
  Html(std::string s, int) : s_(std::move(s)) {}
  std::string s_;
};
std::string prom_label(const std::string& text);

// refresh_s > 0 reloads the page that often (a meta refresh, no script).
std::string page(Tab tab, const std::string& banner, const std::string& notice, const std::string& body, int refresh_s);
std::string duplicates_banner(const std::vector<record::Duplicate>& d, const record::DuplicateTotals& n);

struct LineCounts {
  long long pass = 0, fail = 0, port_faults = 0, maybe_written = 0, duplicates = 0;
};

std::string tiles(const std::vector<record::Live>& live, long long now_ms);
std::string line_counts(const LineCounts& c);
std::string shift_chart(const std::vector<record::Hour>& hours);
std::string pareto_chart(const std::string& title, const std::vector<record::Bar>& bars);
std::string rows_table(const std::vector<record::Entry>& rows);  // each serial number links to its unit page
std::string unit_link(const std::string& serial);  // a five-digit serial as a link to /unit/SERIAL, else its text
struct OrderStation {
  std::string station;
  long long done = 0, failed = 0, reworks = 0;
  double yield_pct = 0;
  std::string last_serial;  // "" before its first PASS
};
struct OrderSkip {
  bool serial = true;  // a serial number, else a slot-0 capcode
  std::string value;
  long long row = 0;   // the spent row that holds it
  std::string text;    // as `order status` says it
};
struct OrderPlanFigures {
  std::string path;
  long long rows = 0, used = 0, left = 0, skipped = 0;
};
struct OrderCard {
  std::string name, state;  // state: open, complete or closed
  bool locked = false;
  long long quantity = 0;   // 0: none given, the goal is a range's size
  long long goal = 0, done = 0, failed = 0, reworks = 0, remaining = 0;
  double yield_pct = 0, first_pass_pct = 0;
  std::string last_serial, created, closed, image_path;  // closed: "" while not
  std::vector<OrderStation> stations;
  std::vector<OrderSkip> skipped;
  std::optional<OrderPlanFigures> plan;
  std::string end_cause, end_text;  // "" while the run has no end
};
// At most this many skipped identities are listed on a card; the rest are counted.
inline constexpr size_t kSkipsShown = 12;
std::string line_orders(const std::vector<OrderCard>& orders);
std::string orders_cards(const std::vector<OrderCard>& cards);

}  // namespace vantiro::cli::web
