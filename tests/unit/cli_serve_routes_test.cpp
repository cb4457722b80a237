// The line view's handlers against a fake view: no server, no socket, no store.
#include "cli/serve_routes.h"
#include "cli/serve_html.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "job/order.h"
#include "link/results.h"

#include <string>
#include <vector>

using namespace vantiro;
using cli::web::Query;
using cli::web::Reply;

namespace {

// Says what the test puts in it, or the one code every call fails with; notes what it was asked.
class FakeView : public cli::web::View {
 public:
  // Returned by nearly every call below. Except in image(), the output is filled in even when this
  // is a failure, so a handler has to go by the code and not by whether data arrived.
  record::Code fail = record::kOk;
  // Handed out by reason(); the 503 test looks for this text in the bodies.
  std::string why = "the server went away";
  std::vector<record::Live> live_rows;
  std::vector<record::Entry> entries;
  std::vector<record::Duplicate> dups;
  record::DuplicateTotals dup_totals;
  record::Image image_bytes{};
  bool has_image = false;
  // Empty until rows() is called, which lets a test prove that a bad query was refused before the
  // rows were read.
  std::optional<record::RowFilter> asked;
  std::vector<record::OrderRow> order_rows;
  // order_counts() looks names up with operator[], so an order that a test leaves out gets default
  // counts and not an error.
  std::map<std::string, record::OrderCounts> counts_of;  // by order
  std::vector<record::Entry> serial_holders;               // spent rows by serial number
  std::vector<record::Counter> counter_rows;
  std::vector<record::Bar> by_text, by_port;
  // Applied to every hour that shift() makes, so twelve hours at 10 attempts add up to 120.
  int attempts_each_hour = 0, pass_each_hour = 0;
  record::Summary summary_data;
  // The outer optional tells whether summary() was called, the inner one is the since it was
  // given, which may itself be none.
  std::optional<std::optional<long long>> asked_since;

  std::string reason() override { return why; }
  record::Code live(long long, std::vector<record::Live>* out) override { return give(live_rows, out); }
  record::Code summary(std::optional<long long> since, record::Summary* out) override {
    asked_since = since;
    *out = summary_data;
    return fail;
  }
  // Builds consecutive hours 3600000 ms apart, starting at from_ms. The last two figures stay 0,
  // so a shift made here has no first writes.
  record::Code shift(long long from_ms, int hours, std::vector<record::Hour>* out) override {
    out->assign(static_cast<size_t>(hours), record::Hour{});
    for (int k = 0; k < hours; ++k) (*out)[k] = {from_ms + k * 3600000LL, attempts_each_hour, pass_each_hour, 0, 0};
    return fail;
  }
  // Ignores both time bounds, so a test's figures stay the same whichever period it asks for.
  record::Code pareto(std::optional<long long>, std::optional<long long>, std::vector<record::Bar>* t,
                      std::vector<record::Bar>* p) override {
    *t = by_text;
    *p = by_port;
    return fail;
  }
  // Notes the filter but does not apply it: every entry comes back, and tests check the noted
  // filter instead.
  record::Code rows(const record::RowFilter& f, std::vector<record::Entry>* out) override {
    asked = f;
    return give(entries, out);
  }
  // The failure code is tested before has_image, so that an unreachable record is not reported as
  // a missing image.
  record::Code image(long long, record::Image* out) override {
    if (fail != record::kOk) return fail;
    if (!has_image) return record::kNotFound;
    *out = image_bytes;
    return record::kOk;
  }
  record::Code duplicates(std::vector<record::Duplicate>* out, record::DuplicateTotals* totals) override {
    *totals = dup_totals;
    return give(dups, out);
  }
  record::Code counters(std::vector<record::Counter>* out) override { return give(counter_rows, out); }
  // The element type is deduced from out alone, since a bare {} takes no part in deduction; the
  // result is an empty list.
  record::Code outbox(std::vector<record::OutboxLag>* out) override { return give({}, out); }
  record::Code orders(std::vector<record::OrderRow>* out) override { return give(order_rows, out); }
  record::Code order_counts(const std::string& name, record::OrderCounts* out) override {
    *out = counts_of[name];
    return fail;
  }
  // Both ends of the range count. atoll reads "00042" as 42, so the leading zeros do not matter,
  // and nothing is returned when serial is false.
  record::Code range_holders(bool serial, long long first, long long last, std::vector<record::Entry>* out) override {
    std::vector<record::Entry> in;
    for (const record::Entry& e : serial_holders)
      if (const long long v = std::atoll(e.serial_no.c_str()); serial && v >= first && v <= last) in.push_back(e);
    return give(in, out);
  }
  record::Code plan_figures(const std::string&, record::PlanFigures*) override { return fail; }

 private:
  // Copies first and returns the code afterwards, so one helper serves both the good and the
  // failing case.
  template <class T>
  record::Code give(const std::vector<T>& v, std::vector<T>* out) {
    *out = v;
    return fail;
  }
};

// The site holds a plain pointer to the view beside it, so a copied Fixture would still point at
// the first one's view. Tests build one in place and set the view's fields before, or between,
// calls to get().
struct Fixture {
  FakeView view;
  cli::web::Site site;
  Fixture() { site.view = &view; }
  // Calls the handler directly with the path and the parsed parameters apart; a query string
  // inside path would not be split off.
  Reply get(const std::string& path, std::map<std::string, std::string> params = {}) {
    Query q;
    q.params = std::move(params);
    return cli::web::answer(site, path, q);
  }
};

bool is_json(const Reply& r) { return r.type == "application/json"; }

// A registration as `order create` stores it: serial numbers first..last, a quantity or none.
record::OrderRow order_row(const std::string& name, long long first, long long last, int quantity, long long created) {
  // The row carries the order as JSON text, so the handlers under test have to parse it back like
  // a stored registration. The image hash is 64 filler digits, the length of a SHA-256 in hex.
  job::Order o;
  o.name = name;
  o.image_path = "line.wri";
  o.image_sha256 = std::string(64, 'a');
  o.serials.first = first;
  o.serials.last = last;
  // 0 stands for no quantity, and then the size of the serial range is the goal.
  o.quantity = quantity;
  o.created_ms = created;
  return record::OrderRow{name, job::to_json(o), created, false, 0};
}

record::OrderTally tally(const std::string& station, int done, int failed, int reworks, const std::string& last) {
  record::OrderTally t;
  t.station = station;
  t.done = done;
  t.failed = failed;
  t.reworks = reworks;
  // Reworks stay out of the yield: 4 done and 1 failed give 80.0 whatever the reworks. With
  // neither done nor failed the yield is 0, which avoids dividing by zero.
  t.yield_pct = done + failed ? 100.0 * done / (done + failed) : 0;
  t.last_serial = last;
  return t;
}

// The text between a card's opening tag and its end.
std::string card_of(const std::string& page, const std::string& order) {
  // The closing quote is part of the needle, so A1 does not match A10. The tag is left open
  // because more attributes may follow.
  const size_t at = page.find("<section class=\"order\" data-order=\"" + order + "\"");
  // An empty string means there is no such card; callers assert on it before they search the text.
  if (at == std::string::npos) return "";
  return page.substr(at, page.find("</section>", at) - at);
}

}  // namespace

TEST(ServeRoutes, EachRouteMatchesItsOwnPathAndNothingNear) {
  std::string arg;
  for (size_t k = 0; k < cli::web::kRouteCount; ++k) {
    const cli::web::Route& r = cli::web::kRoutes[k];
    // Builds the shortest path the route accepts. A route without digits has min_digits 0, so its
    // path stays as it is and arg is expected to be empty.
    const std::string path = std::string(r.path) + std::string(static_cast<size_t>(r.min_digits), '7');
    // Compares addresses: match() must return the table's own entry, which also catches an earlier
    // route taking a later one's path.
    EXPECT_EQ(cli::web::match(path, &arg), &r) << path;
    EXPECT_EQ(arg, std::string(static_cast<size_t>(r.min_digits), '7'));
    if (r.max_digits > 0) {
      // One digit more than the route allows.
      EXPECT_EQ(cli::web::match(std::string(r.path) + std::string(static_cast<size_t>(r.max_digits) + 1, '1'), &arg),
                nullptr);
      // Five characters, the right length for a serial, so there the letter in the middle is the
      // only reason to refuse it.
      EXPECT_EQ(cli::web::match(std::string(r.path) + "12x45", &arg), nullptr);
      // The digit group has to begin right where the fixed path ends.
      EXPECT_EQ(cli::web::pattern(r).find("(\\d{"), std::string(r.path).size()) << cli::web::pattern(r);
    } else {
      EXPECT_EQ(cli::web::pattern(r), r.path);
    }
  }
  EXPECT_EQ(cli::web::match("/unit/4242", &arg), nullptr) << "a serial is five digits";
  EXPECT_EQ(cli::web::match("/shift/", &arg), nullptr);
  Fixture f;
  EXPECT_EQ(f.get("/nowhere").status, 404);
}

// A record that cannot be read: every page says so and keeps refreshing, every API answers a JSON error.
TEST(ServeRoutes, AnUnreadableRecordIs503EverywhereButMetrics) {
  Fixture f;
  f.view.fail = record::kUnreachable;
  for (size_t k = 0; k < cli::web::kRouteCount; ++k) {
    const cli::web::Route& r = cli::web::kRoutes[k];
    // The digits only get the request past the route match; the fake view fails before any row
    // matters.
    const std::string path = std::string(r.path) + std::string(static_cast<size_t>(r.min_digits), '1');
    const Reply got = f.get(path);
    // Metrics answer 200 because a scraper discards the body of a failed scrape, and the 0 that
    // tells of the outage would be lost with it.
    if (path == "/metrics") {
      EXPECT_EQ(got.status, 200);
      EXPECT_NE(got.body.find("vantiro_record_up 0"), std::string::npos);
      continue;
    }
    EXPECT_EQ(got.status, 503) << path;
    EXPECT_NE(got.body.find("the server went away"), std::string::npos) << path << ": " << got.body;
    // rfind with position 0 is a starts-with test. An image is neither JSON nor a page, so beyond
    // the status and the reason nothing more is asked of it.
    if (path.rfind("/api/", 0) == 0) {
      EXPECT_TRUE(is_json(got)) << path;
      EXPECT_TRUE(nlohmann::json::parse(got.body).contains("error")) << path;
    } else if (path.rfind("/image/", 0) != 0) {
      EXPECT_NE(got.body.find("http-equiv=\"refresh\""), std::string::npos) << path;
    }
  }
  // A record that is switched off gets the same status but its own wording, not the view's reason.
  f.view.fail = record::kOff;
  const Reply off = f.get("/api/rows");
  EXPECT_EQ(off.status, 503);
  EXPECT_EQ(nlohmann::json::parse(off.body)["error"], "record off");
}

TEST(ServeRoutes, ABadQueryIs400AndAsksTheRecordNothing) {
  // Each row breaks one parameter, and says is just a part of the message. The last has the shape
  // of a time but a month 13, so checking the form alone would let it through.
  const struct {
    const char* path;
    std::map<std::string, std::string> params;
    const char* says;
  } cases[] = {
      {"/api/summary", {{"since", "yesterday"}}, "since is an ISO time"},
      {"/failures", {{"period", "3d"}}, "period is one of"},
      {"/api/failures", {{"until", "noon"}}, "ISO times"},
      {"/rows", {{"result", "8"}}, "result is a transfer result"},
      {"/api/rows", {{"kind", "burn"}}, "kind is one of"},
      {"/rows", {{"limit", "0"}}, "limit is 1.."},
      {"/api/rows", {{"since", "2024-13-01T00:00Z"}}, "since is an ISO time"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so that a filter noted by one cannot show up in the next.
    Fixture f;
    const Reply got = f.get(c.path, c.params);
    EXPECT_EQ(got.status, 400) << c.path;
    EXPECT_NE(got.body.find(c.says), std::string::npos) << c.path << ": " << got.body;
    EXPECT_FALSE(f.view.asked) << c.path;
  }
}

TEST(ServeRoutes, RowFiltersReachTheViewAndAnEmptyParameterIsNone) {
  Fixture f;
  // A form sends its blank fields too, so station="" has to mean no station filter and not a
  // station without a name.
  const Reply got = f.get("/api/rows", {{"serial", "00042"}, {"station", ""}, {"result", "7"}, {"kind", "audit"},
                                        {"limit", "999999"}});
  ASSERT_EQ(got.status, 200);
  ASSERT_TRUE(f.view.asked);
  EXPECT_EQ(f.view.asked->serial_no, "00042");
  EXPECT_FALSE(f.view.asked->station);
  EXPECT_EQ(f.view.asked->result, 7);
  EXPECT_EQ(f.view.asked->operation, record::Operation::audit);
  // A limit that is too high is lowered to the maximum, while the 0 in the test above is refused.
  EXPECT_EQ(f.view.asked->limit, record::kMaxRows);
}

TEST(ServeRoutes, AUnitIsItsSerialsRowsOldestFirst) {
  Fixture f;
  // The view gives the rows newest first, as 9, 5, 2; the handler has to turn them round to 2, 5,
  // 9.
  for (long long id : {9, 5, 2}) {
    record::Entry e;
    e.id = id;
    e.serial_no = "00042";
    f.view.entries.push_back(e);
  }
  const Reply got = f.get("/api/unit/00042");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(f.view.asked->serial_no, "00042");
  const nlohmann::json rows = nlohmann::json::parse(got.body);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["id"], 2);
  EXPECT_EQ(rows[2]["id"], 9);
  EXPECT_NE(f.get("/unit/00042").body.find("<h2>Pager 00042</h2>"), std::string::npos);
}

// What the record holds reaches a page only escaped: a station named like markup, a query echoed in a form.
TEST(ServeRoutes, RecordTextAndQueryTextAreEscapedOnEveryPage) {
  Fixture f;
  record::Live l;
  // Markup in the station and quotes in the port try both element text and attribute values.
  l.station = "<script>alert(1)</script>";
  l.port = "/dev/\"ttyS0\"";
  l.state = record::LiveState::fail;
  l.text = "a&b";
  f.view.live_rows = {l};
  record::Entry e;
  e.id = 3;
  e.station = l.station;
  e.text = "<img src=x>";
  f.view.entries = {e};
  // The first page shows the record's text, the second also echoes the query's own value in its
  // form, where a bare quote would end the attribute.
  for (const Reply& got : {f.get("/"), f.get("/rows", {{"station", "\"><script>x</script>"}})}) {
    EXPECT_EQ(got.status, 200);
    // Matches the start only, so a charset after the type is allowed.
    EXPECT_EQ(got.type.rfind("text/html", 0), 0u);
    EXPECT_EQ(got.body.find("<script"), std::string::npos) << got.body;
    EXPECT_EQ(got.body.find("<img src=x>"), std::string::npos);
  }
  EXPECT_NE(f.get("/").body.find("&lt;script&gt;"), std::string::npos);
  // Parsing undoes JSON's own escapes; what remains must equal the original, without any HTML
  // entities.
  const nlohmann::json live = nlohmann::json::parse(f.get("/api/live").body);
  EXPECT_EQ(live[0]["station"], l.station) << "JSON carries the text as it is";
}

TEST(ServeRoutes, AnImageIsAWholeFileNamedByItsRowOr404) {
  Fixture f;
  // The view's answer is kNotFound here, which becomes a 404 and not the 503 of a failing record.
  EXPECT_EQ(f.get("/image/12").status, 404);
  f.view.has_image = true;
  // Rising values make the order of the bytes visible in the output.
  for (int i = 0; i < image::kImageBytes; ++i) f.view.image_bytes[i] = i;
  const Reply got = f.get("/image/12");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.type, "application/octet-stream");
  ASSERT_EQ(got.headers.size(), 1u);
  EXPECT_EQ(got.headers[0].second, "attachment; filename=\"record-12.wri\"");
  // The body is text, not raw bytes: a colon, the address 00, then the bytes 00 01 02.
  EXPECT_EQ(got.body.rfind(":00 00 01 02", 0), 0u) << got.body;
}

TEST(ServeRoutes, TheDuplicatesBannerHeadsAPageAndCountsInMetrics) {
  Fixture f;
  record::Duplicate d;
  d.field = "serial_no";
  d.value = "00042";
  d.ids = {4, 8, 15};
  f.view.dups = {d};
  // The first values are listed; the counts cover those past the list as well.
  f.view.dup_totals.serial_values = 3;
  // The two totals feed different places. The banner lists one value out of 3 and so says "and 2
  // more", while the metric reports the 5 extra passes.
  f.view.dup_totals.serial_extra = 5;
  const std::string shift = f.get("/shift").body;
  EXPECT_NE(shift.find("00042"), std::string::npos);
  EXPECT_NE(shift.find("and 2 more"), std::string::npos);
  EXPECT_NE(f.get("/metrics").body.find("vantiro_duplicate_passes_total{field=\"serial_no\"} 5"), std::string::npos);
}

// The Orders page shows what /api/orders says of each order: its reworks apart, the identities its
// run stepped past (and who holds them), and the end that stops it.
TEST(ServeRoutes, AnOrdersCardShowsItsReworksSkippedIdentitiesAndEnd) {
  Fixture f;
  // A1 has a goal of 10 within a range of 40 serials. B2 has no quantity, so its goal is its range
  // of three, 00100 to 00102.
  f.view.order_rows = {order_row("A1", 1, 40, 10, 1000), order_row("B2", 100, 102, 0, 2000)};
  record::OrderCounts a;
  a.total = tally("", 4, 1, 2, "00006");
  // The stations add up to the total: 3 + 1 done, 0 + 1 failed, 2 + 0 reworks. The total's last
  // serial is the higher of the two.
  a.stations = {tally("st-a", 3, 0, 2, "00006"), tally("st-b", 1, 1, 0, "00003")};
  f.view.counts_of["A1"] = a;
  record::OrderCounts b;
  b.total = tally("", 3, 0, 0, "00102");
  f.view.counts_of["B2"] = b;
  // 00002 went to a pager of no order and 00005 may be in a pager: A1 stepped past both. The
  // third, written after A1's newest PASS, is not stepped past yet. B2's range is used up.
  const struct {
    long long id;
    const char* serial;
    const char* order;
    bool pass;
  } held[] = {{1, "00002", "", true}, {7, "00005", "C3", false}, {8, "00006", "A1", true}, {9, "00031", "", true},
              {20, "00100", "B2", true}, {21, "00101", "B2", true}, {22, "00102", "B2", true}};
  for (const auto& h : held) {
    record::Entry e;
    e.id = h.id;
    e.serial_no = h.serial;
    e.run.order = h.order;
    e.operation = record::Operation::write;
    // A row that did not pass still holds its serial when maybe_written is set, because the pager
    // may carry it after all. That is why 00005 counts as skipped.
    e.result = h.pass ? record::kPass : 3;
    e.maybe_written = !h.pass;
    f.view.serial_holders.push_back(e);
  }
  // Fetched first because the page is then checked against these values, not against texts written
  // out a second time here.
  const Reply api = f.get("/api/orders");
  ASSERT_EQ(api.status, 200) << api.body;
  const nlohmann::json orders = nlohmann::json::parse(api.body);
  ASSERT_EQ(orders.size(), 2u);
  const Reply got = f.get("/orders");
  ASSERT_EQ(got.status, 200);
  const std::string a1 = card_of(got.body, "A1"), b2 = card_of(got.body, "B2");
  ASSERT_FALSE(a1.empty()) << got.body;
  ASSERT_FALSE(b2.empty()) << got.body;
  // A1 is open and B2 has used up its range, so A1's card has to come before B2's.
  EXPECT_LT(got.body.find("data-order=\"A1\""), got.body.find("data-order=\"B2\"")) << "open orders first";
  EXPECT_NE(a1.find("<b data-key=\"reworks\">2</b>"), std::string::npos) << a1;
  EXPECT_NE(a1.find("<td class=\"reworks\">2</td>"), std::string::npos) << "per station too";
  EXPECT_NE(a1.find("<b>skipped 2</b>"), std::string::npos) << a1;
  // Each skip the API names must appear on the card with both its text and the id of the row that
  // holds it.
  for (const auto& k : orders[0]["skipped"]) {
    EXPECT_NE(a1.find(">" + k["text"].get<std::string>()), std::string::npos) << k;
    EXPECT_NE(a1.find("data-row=\"" + std::to_string(k["row"].get<long long>()) + "\""), std::string::npos);
  }
  EXPECT_NE(a1.find("maybe written, order C3"), std::string::npos) << a1;
  EXPECT_NE(a1.find("<a href=\"/unit/00002\">"), std::string::npos) << "a skipped serial links to its unit";
  EXPECT_EQ(a1.find("class=\"end\""), std::string::npos) << "an order that runs on has no end";
  ASSERT_TRUE(orders[1]["end"].is_object());
  // Cause and text come from the API's answer, so rewording an end does not break this test as
  // long as page and API agree.
  EXPECT_NE(b2.find("<p class=\"end\" data-cause=\"" + orders[1]["end"]["cause"].get<std::string>() + "\">" +
                    orders[1]["end"]["text"].get<std::string>() + "</p>"),
            std::string::npos)
      << b2;
  EXPECT_NE(b2.find("<b data-key=\"quantity\">-</b>"), std::string::npos) << "its range is its goal";
  EXPECT_EQ(b2.find("skipped"), std::string::npos) << "its own rows are no loss";
}

TEST(ServeRoutes, AnOrdersCardListsTheFirstSkipsAndCountsTheRest) {
  Fixture f;
  f.view.order_rows = {order_row("A1", 1, 99, 0, 1000)};
  record::OrderCounts a;
  a.total = tally("", 1, 0, 0, "00050");
  f.view.counts_of["A1"] = a;
  // Thirty passes of no order, all inside A1's range and with lower ids than its own pass.
  for (int k = 1; k <= 30; ++k) {
    record::Entry e;
    e.id = k;
    // Pads to the five digits of a serial; this is enough for the numbers 1 to 30 used here.
    e.serial_no = (k < 10 ? "0000" : "000") + std::to_string(k);
    e.operation = record::Operation::write;
    e.result = record::kPass;
    f.view.serial_holders.push_back(e);
  }
  // A1's own pass has the highest id and the highest serial. Without it the thirty rows before it
  // would not count as stepped past, and nothing would be skipped.
  record::Entry own;
  own.id = 31;
  own.serial_no = "00050";
  own.run.order = "A1";
  own.operation = record::Operation::write;
  own.result = record::kPass;
  f.view.serial_holders.push_back(own);
  const std::string card = card_of(f.get("/orders").body, "A1");
  size_t items = 0;
  // Counts the list items actually drawn, which stop at kSkipsShown, while the heading still gives
  // the full 30.
  for (size_t at = card.find("<li data-field="); at != std::string::npos; at = card.find("<li data-field=", at + 1))
    ++items;
  EXPECT_EQ(items, cli::web::kSkipsShown);
  EXPECT_NE(card.find("<b>skipped 30</b>"), std::string::npos);
  EXPECT_NE(card.find("and " + std::to_string(30 - cli::web::kSkipsShown) + " more"), std::string::npos) << card;
}

// The Line page is its counts, the bar of each open order and a tile per port, and a tile's order
// shows how far the whole line has come with it; /api/live carries the same figures.
TEST(ServeRoutes, TheLinePageCountsTheLineAndShowsEachOpenOrder) {
  Fixture f;
  // Z9 has two serials, 100 and 101, and its counts below say 2 done, so it is complete without
  // being closed.
  f.view.order_rows = {order_row("A1", 1, 40, 10, 1000), order_row("Z9", 100, 101, 0, 500)};
  record::OrderCounts a;
  a.total = tally("", 4, 1, 0, "00004");
  f.view.counts_of["A1"] = a;
  record::OrderCounts z;
  z.total = tally("", 2, 0, 0, "00101");
  f.view.counts_of["Z9"] = z;  // complete: no bar on the Line page
  // Port faults are kept apart from failures: FAIL is 2 + 1 = 3, and the 3 faults are shown under
  // their own key. The one maybe-written row is among the FAILs and is counted again by itself.
  const struct {
    int result;
    bool fault;
    long long n, maybe;
  } counters[] = {{7, false, 5, 0}, {3, false, 2, 1}, {4, false, 1, 0}, {1, true, 3, 0}};
  for (const auto& c : counters) {
    record::Counter k;
    k.station = "st-a";
    k.port = "/dev/ttyS0";
    k.result = c.result;
    k.port_fault = c.fault;
    k.count = c.n;
    k.maybe_written = c.maybe;
    f.view.counter_rows.push_back(k);
  }
  record::Live l;
  l.station = "st-a";
  l.port = "/dev/ttyS0";
  l.state = record::LiveState::pass;
  // This ties the tile to A1, whose progress of 4 out of 10 comes from the order's total and not
  // from this port.
  l.order_no = "A1";
  f.view.live_rows = {l};
  const Reply got = f.get("/");
  ASSERT_EQ(got.status, 200);
  for (const auto& [key, n] : std::vector<std::pair<std::string, std::string>>{
           {"PASS", "5"}, {"FAIL", "3"}, {"port faults", "3"}, {"maybe written", "1"}, {"duplicates", "0"}})
    EXPECT_NE(got.body.find("<b data-key=\"" + key + "\">" + n + "</b>"), std::string::npos) << key << got.body;
  EXPECT_NE(got.body.find("data-order=\"A1\""), std::string::npos);
  EXPECT_EQ(got.body.find("data-order=\"Z9\""), std::string::npos) << "a complete order has no bar";
  EXPECT_NE(got.body.find("<b class=\"progress\">4/10</b>"), std::string::npos) << got.body;
  // The page reloads itself every two seconds.
  EXPECT_NE(got.body.find("http-equiv=\"refresh\" content=\"2\""), std::string::npos);
  const nlohmann::json live = nlohmann::json::parse(f.get("/api/live").body);
  EXPECT_EQ(live[0]["order_done"], 4);
  EXPECT_EQ(live[0]["order_goal"], 10);
}

// A page and its /api/ twin are made from one model: the same figures in both.
TEST(ServeRoutes, ShiftAndFailuresPagesSayWhatTheirApisSay) {
  Fixture f;
  f.view.attempts_each_hour = 10;
  f.view.pass_each_hour = 9;
  // Both breakdowns describe the same six failures, 4 + 2 by text and 6 by port, so the total must
  // be 6 and not 12.
  f.view.by_text = {{"Verify error", 4}, {"No answer", 2}};
  f.view.by_port = {{"st-a /dev/ttyS0", 6}};
  const nlohmann::json shift = nlohmann::json::parse(f.get("/api/shift").body);
  // Twelve hours of 10 attempts make 120, with 9 passes each 108; that leaves 12 failures and a
  // yield of 90.0%.
  EXPECT_EQ(shift["attempts"], 120);
  EXPECT_EQ(shift["hours"].size(), 12u);
  const std::string page = f.get("/shift").body;
  EXPECT_NE(page.find("<b id=\"attempts\">120</b>"), std::string::npos) << page;
  EXPECT_NE(page.find("<b id=\"fail\">12</b>"), std::string::npos);
  EXPECT_NE(page.find("<b id=\"yield\">90.0%</b>"), std::string::npos);
  EXPECT_NE(page.find("<b id=\"first-pass-yield\">&ndash;</b>"), std::string::npos) << "no first writes, no share";

  const nlohmann::json fail = nlohmann::json::parse(f.get("/api/failures", {{"period", "8h"}}).body);
  EXPECT_EQ(fail["fail"], 6);
  // The period is turned into a start time, which the API reports as since.
  EXPECT_FALSE(fail["since"].is_null());
  const std::string failures = f.get("/failures", {{"period", "8h"}}).body;
  EXPECT_NE(failures.find("<b id=\"fail-total\">6</b>"), std::string::npos) << failures;
  EXPECT_NE(failures.find("<option selected>8h</option>"), std::string::npos);
  EXPECT_NE(failures.find("Verify error: 4"), std::string::npos);
  const std::string since = f.get("/failures", {{"since", "2024-05-01T08:00Z"}}).body;
  EXPECT_NE(since.find("from 2024-05-01T08:00 UTC"), std::string::npos) << since;
  // Looks for any selected option, because marking one would claim a period the figures do not
  // cover.
  EXPECT_EQ(since.find(" selected>"), std::string::npos) << "a time of its own picks no period";
}

// The Rows page's form keeps the filter it was given, so a second filter starts from the first.
TEST(ServeRoutes, TheRowsPageKeepsItsFilterInItsForm) {
  Fixture f;
  record::Entry e;
  e.id = 5;
  e.serial_no = "00042";
  e.result = 3;
  f.view.entries = {e};
  const std::string got =
      f.get("/rows", {{"serial", "00042"}, {"result", "3"}, {"kind", "write"}, {"limit", "20"}}).body;
  EXPECT_NE(got.find("name=\"serial\" size=\"7\" value=\"00042\""), std::string::npos) << got;
  EXPECT_NE(got.find("<option value=\"3\" selected>"), std::string::npos);
  EXPECT_NE(got.find("<option selected>write</option>"), std::string::npos);
  // The line gives the number of rows found next to the limit asked for, so 1 and 20 must not be
  // mixed up.
  EXPECT_NE(got.find("The newest 1 rows (at most 20)"), std::string::npos);
  EXPECT_NE(got.find("<tr data-id=\"5\""), std::string::npos);
}

TEST(ServeRoutes, TheSummaryIsTheRecordsWithItsOrdersAndSince) {
  Fixture f;
  f.view.summary_data.orders = {{"A1", 4, 3, 75.0}};
  const Reply got = f.get("/api/summary", {{"since", "2024-05-01T08:00Z"}});
  ASSERT_EQ(got.status, 200);
  // Checks both levels: that summary() was called, and that it was given a time.
  ASSERT_TRUE(f.view.asked_since && *f.view.asked_since);
  long long want = 0;
  ASSERT_TRUE(record::parse_iso("2024-05-01T08:00Z", &want));
  EXPECT_EQ(**f.view.asked_since, want);
  // Compares the whole text, so even a change in key order or spacing between the two outputs
  // would fail.
  EXPECT_EQ(got.body, record::summary_json(f.view.summary_data)) << "the command line's JSON, as it is";
}

// /metrics counts each port's writes by what became of them, and each open order's figures.
TEST(ServeRoutes, MetricsCountEachPortAndEachOpenOrder) {
  Fixture f;
  // ttyS0 has 5 passes and 2 failures, so 7 attempts. The 4 port faults on ttyS1 do not count as
  // attempts, which leaves it with just its 1 pass.
  const struct {
    const char* port;
    int result;
    bool fault;
    long long n;
  } counters[] = {{"/dev/ttyS0", record::kPass, false, 5}, {"/dev/ttyS0", 3, false, 2},
                  {"/dev/ttyS1", 1, true, 4},              {"/dev/ttyS1", record::kPass, false, 1}};
  for (const auto& c : counters) {
    record::Counter k;
    k.station = "st-a";
    k.port = c.port;
    k.result = c.result;
    k.port_fault = c.fault;
    k.count = c.n;
    f.view.counter_rows.push_back(k);
  }
  f.view.order_rows = {order_row("A1", 1, 40, 10, 1000)};
  f.view.order_rows.push_back(order_row("B2", 50, 60, 0, 1000));
  // Only the flag takes B2 out of the metrics; its range is not used up.
  f.view.order_rows.back().closed = true;
  record::OrderCounts a;
  a.total = tally("", 4, 1, 0, "00004");
  f.view.counts_of["A1"] = a;
  const std::string m = f.get("/metrics").body;
  const std::string s0 = "{station=\"st-a\",port=\"/dev/ttyS0\"}", s1 = "{station=\"st-a\",port=\"/dev/ttyS1\"}";
  // The newlines put round each line make it match as a whole, so a value of 7 is not found inside
  // 70, nor a name inside a longer one.
  for (const std::string& line :
       {std::string("vantiro_record_up 1"), "vantiro_attempts_total" + s0 + " 7", "vantiro_pass_total" + s0 + " 5",
        "vantiro_attempts_total" + s1 + " 1", "vantiro_port_faults_total" + s1 + " 4",
        "vantiro_fail_total{station=\"st-a\",port=\"/dev/ttyS0\",result=\"" + std::string(link::result_word[3]) +
            "\"} 2",
        std::string("vantiro_order_done{order=\"A1\"} 4"), std::string("vantiro_order_goal{order=\"A1\"} 10"),
        std::string("vantiro_order_failed_total{order=\"A1\"} 1")})
    EXPECT_NE(m.find("\n" + line + "\n"), std::string::npos) << line << "\n" << m;
  EXPECT_EQ(m.find("order=\"B2\""), std::string::npos) << "a closed order's series end";
}
