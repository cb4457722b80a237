// serve_html.h: the line view's pages as markup: escaping, the HTML builder, each
// page's view model and its renderer, and the SVG charts, drawn here so the
// browser runs no code.
//
// A handler (cli/serve.cpp) fills a page's model from the record and hands it
// to that page's renderer; it writes no markup itself. Every text from a pager,
// a file or the record enters a page through Html::text and so through html(),
// and reaches /metrics only through prom_label().
//
//   html          text as HTML: & < > " ' as entities, control bytes and broken UTF-8 as U+FFFD
//   prom_label    a Prometheus label value: \ " and newline escaped, broken UTF-8 replaced
//   Html          markup built so that escaping cannot be forgotten: only a string literal (the
//                 program's own markup) becomes Html as it is; any other text enters by Html::text,
//                 escaped, or as a number; every renderer here returns Html, so no markup is a string
//   page          one whole page: title, navigation, the duplicates banner, a notice, the body
//   duplicates_banner  the banner of the duplicates, empty when there are none; n counts those not listed
//   unit_link     a five-digit serial as a link to /unit/SERIAL, else its text
//   tiles         the Line page's tiles, one per station and port; a stale one keeps its state and colour
//                 and says "no news for N s"
//   line_counts   the Line page's quiet row of counts: PASS, FAIL, port faults, maybe written, duplicates
//   line_orders   the Line page's bar of each open order
//   line_body     the Line page: its counts, its open orders' bars, its tiles
//   shift_chart   pagers per hour as bars, yield and first-pass yield as lines, in SVG
//   shift_body    the This shift page: the period's figures over its chart
//   bar_total     the count of all bars
//   pareto_chart  bars most first with the cumulative share as a line, in SVG
//   failures_body the Failures page: the period's picker, the FAIL count, a Pareto chart each by result
//                 and by station and port
//   rows_table    a table of rows, each coloured by its result's word; each id links to its image file
//   rows_body     the Rows page: the filter as a form over the newest rows it finds
//   unit_body     one pager's page: every row of its serial number, oldest first
//   orders_cards  the Orders page: one card per order, its progress as an SVG bar, its figures,
//                 its end, the identities its run stepped past, and a table per station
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
std::string prom_label(const std::string& text);

class Html {
 public:
  Html() = default;
  template <size_t N>
  Html(const char (&markup)[N]) : s_(markup) {}  // NOLINT: a literal is this program's own markup
  static Html text(const std::string& t) { return Html(html(t), 0); }
  static Html number(long long v) { return Html(std::to_string(v), 0); }
  static Html fixed(double v);  // one decimal, as the charts' coordinates and the percentages have it
  Html& operator+=(const Html& h) {
    s_ += h.s_;
    return *this;
  }
  friend Html operator+(Html a, const Html& b) { return a += b; }
  // A literal beside Html is appended as it is, without a Html of its own: a page joins thousands.
  template <size_t N>
  Html& operator+=(const char (&markup)[N]) {
    s_.append(markup, N - 1);
    return *this;
  }
  template <size_t N>
  friend Html operator+(Html a, const char (&markup)[N]) {
    return a += markup;
  }
  template <size_t N>
  friend Html operator+(const char (&markup)[N], const Html& b) {
    Html out;
    out.s_.reserve(N - 1 + b.s_.size());
    out.s_.append(markup, N - 1).append(b.s_);
    return out;
  }
  bool empty() const { return s_.empty(); }
  const std::string& str() const { return s_; }

 private:
  Html(std::string s, int) : s_(std::move(s)) {}
  std::string s_;
};

// refresh_s > 0 reloads the page that often (a meta refresh, no script).
Html page(Tab tab, const Html& banner, const std::string& notice, const Html& body, int refresh_s);
Html duplicates_banner(const std::vector<record::Duplicate>& d, const record::DuplicateTotals& n);
Html unit_link(const std::string& serial);

// --- Orders ---------------------------------------------------------------------------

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
// The Orders page's view of one order: the figures of `order status --json`, typed.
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
Html orders_cards(const std::vector<OrderCard>& cards);

// --- Line -----------------------------------------------------------------------------

struct LineCounts {
  long long pass = 0, fail = 0, port_faults = 0, maybe_written = 0, duplicates = 0;
};
struct LinePage {
  LineCounts counts;
  std::vector<OrderCard> orders;  // every order's name, state, done, failed and goal; the page shows the open ones
  std::vector<record::Live> live;
  long long now_ms = 0;
};
Html tiles(const std::vector<record::Live>& live, long long now_ms);
Html line_counts(const LineCounts& c);
Html line_orders(const std::vector<OrderCard>& orders);
Html line_body(const LinePage& p);

// --- This shift -----------------------------------------------------------------------

struct ShiftPage {
  std::vector<record::Hour> hours;  // oldest first
  long long from_ms = 0;            // the first hour's start
  int attempts = 0, pass = 0, first = 0, first_pass = 0;  // over all of them
};
Html shift_chart(const std::vector<record::Hour>& hours);
Html shift_body(const ShiftPage& p);

// --- Failures -------------------------------------------------------------------------

struct Period {
  const char* name;
  int hours;  // 0: the whole record
};
inline constexpr Period kPeriods[] = {{"1h", 1}, {"8h", 8}, {"12h", 12}, {"24h", 24}, {"7d", 168}, {"all", 0}};
struct FailuresPage {
  std::string period;               // one of kPeriods, "" for a since/until of the query's own
  std::optional<long long> since_ms;
  std::vector<record::Bar> by_text, by_port;
};
int bar_total(const std::vector<record::Bar>& bars);  // the FAIL rows the bars count
Html pareto_chart(const std::string& title, const std::vector<record::Bar>& bars);
Html failures_body(const FailuresPage& p);

// --- Rows -----------------------------------------------------------------------------

struct RowsPage {
  record::RowFilter filter;
  std::vector<record::Entry> rows;  // newest first
};
struct UnitPage {
  std::string serial;
  std::vector<record::Entry> rows;  // oldest first
};
Html rows_table(const std::vector<record::Entry>& rows);
Html rows_body(const RowsPage& p);
Html unit_body(const UnitPage& p);

}  // namespace vantiro::cli::web
