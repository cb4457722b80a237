// The line view's handlers against a fake view: no server, no socket, no store.
#include "cli/serve_routes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace vantiro;
using cli::web::Query;
using cli::web::Reply;

namespace {

// Says what the test puts in it, or the one code every call fails with; notes what it was asked.
class FakeView : public cli::web::View {
 public:
  record::Code fail = record::kOk;
  std::string why = "the server went away";
  std::vector<record::Live> live_rows;
  std::vector<record::Entry> entries;
  std::vector<record::Duplicate> dups;
  record::DuplicateTotals dup_totals;
  record::Image image_bytes{};
  bool has_image = false;
  std::optional<record::RowFilter> asked;

  std::string reason() override { return why; }
  record::Code live(long long, std::vector<record::Live>* out) override { return give(live_rows, out); }
  record::Code summary(std::optional<long long>, record::Summary*) override { return fail; }
  record::Code shift(long long from_ms, int hours, std::vector<record::Hour>* out) override {
    out->assign(static_cast<size_t>(hours), record::Hour{});
    for (int k = 0; k < hours; ++k) (*out)[k].from_ms = from_ms + k * 3600000LL;
    return fail;
  }
  record::Code pareto(std::optional<long long>, std::optional<long long>, std::vector<record::Bar>* t,
                      std::vector<record::Bar>* p) override {
    t->clear();
    p->clear();
    return fail;
  }
  record::Code rows(const record::RowFilter& f, std::vector<record::Entry>* out) override {
    asked = f;
    return give(entries, out);
  }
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
  record::Code counters(std::vector<record::Counter>* out) override { return give({}, out); }
  record::Code outbox(std::vector<record::OutboxLag>* out) override { return give({}, out); }
  record::Code orders(std::vector<record::OrderRow>* out) override { return give({}, out); }
  record::Code order_counts(const std::string&, record::OrderCounts*) override { return fail; }
  record::Code range_holders(bool, long long, long long, std::vector<record::Entry>* out) override {
    return give({}, out);
  }
  record::Code plan_figures(const std::string&, record::PlanFigures*) override { return fail; }

 private:
  template <class T>
  record::Code give(const std::vector<T>& v, std::vector<T>* out) {
    *out = v;
    return fail;
  }
};

struct Fixture {
  FakeView view;
  cli::web::Site site;
  Fixture() { site.view = &view; }
  Reply get(const std::string& path, std::map<std::string, std::string> params = {}) {
    Query q;
    q.params = std::move(params);
    return cli::web::answer(site, path, q);
  }
};

bool is_json(const Reply& r) { return r.type == "application/json"; }

}  // namespace

TEST(ServeRoutes, EachRouteMatchesItsOwnPathAndNothingNear) {
  std::string arg;
  for (size_t k = 0; k < cli::web::kRouteCount; ++k) {
    const cli::web::Route& r = cli::web::kRoutes[k];
    const std::string path = std::string(r.path) + std::string(static_cast<size_t>(r.min_digits), '7');
    EXPECT_EQ(cli::web::match(path, &arg), &r) << path;
    EXPECT_EQ(arg, std::string(static_cast<size_t>(r.min_digits), '7'));
    if (r.max_digits > 0) {
      EXPECT_EQ(cli::web::match(std::string(r.path) + std::string(static_cast<size_t>(r.max_digits) + 1, '1'), &arg),
                nullptr);
      EXPECT_EQ(cli::web::match(std::string(r.path) + "12x45", &arg), nullptr);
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
    const std::string path = std::string(r.path) + std::string(static_cast<size_t>(r.min_digits), '1');
    const Reply got = f.get(path);
    if (path == "/metrics") {
      EXPECT_EQ(got.status, 200);
      EXPECT_NE(got.body.find("vantiro_record_up 0"), std::string::npos);
      continue;
    }
    EXPECT_EQ(got.status, 503) << path;
    EXPECT_NE(got.body.find("the server went away"), std::string::npos) << path << ": " << got.body;
    if (path.rfind("/api/", 0) == 0) {
      EXPECT_TRUE(is_json(got)) << path;
      EXPECT_TRUE(nlohmann::json::parse(got.body).contains("error")) << path;
    } else if (path.rfind("/image/", 0) != 0) {
      EXPECT_NE(got.body.find("http-equiv=\"refresh\""), std::string::npos) << path;
    }
  }
  f.view.fail = record::kOff;
  const Reply off = f.get("/api/rows");
  EXPECT_EQ(off.status, 503);
  EXPECT_EQ(nlohmann::json::parse(off.body)["error"], "record off");
}

TEST(ServeRoutes, ABadQueryIs400AndAsksTheRecordNothing) {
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
    Fixture f;
    const Reply got = f.get(c.path, c.params);
    EXPECT_EQ(got.status, 400) << c.path;
    EXPECT_NE(got.body.find(c.says), std::string::npos) << c.path << ": " << got.body;
    EXPECT_FALSE(f.view.asked) << c.path;
  }
}

TEST(ServeRoutes, RowFiltersReachTheViewAndAnEmptyParameterIsNone) {
  Fixture f;
  const Reply got = f.get("/api/rows", {{"serial", "00042"}, {"station", ""}, {"result", "7"}, {"kind", "audit"},
                                        {"limit", "999999"}});
  ASSERT_EQ(got.status, 200);
  ASSERT_TRUE(f.view.asked);
  EXPECT_EQ(f.view.asked->serial_no, "00042");
  EXPECT_FALSE(f.view.asked->station);
  EXPECT_EQ(f.view.asked->result, 7);
  EXPECT_EQ(f.view.asked->operation, record::Operation::audit);
  EXPECT_EQ(f.view.asked->limit, record::kMaxRows);
}

TEST(ServeRoutes, AUnitIsItsSerialsRowsOldestFirst) {
  Fixture f;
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
  for (const Reply& got : {f.get("/"), f.get("/rows", {{"station", "\"><script>x</script>"}})}) {
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.type.rfind("text/html", 0), 0u);
    EXPECT_EQ(got.body.find("<script"), std::string::npos) << got.body;
    EXPECT_EQ(got.body.find("<img src=x>"), std::string::npos);
  }
  EXPECT_NE(f.get("/").body.find("&lt;script&gt;"), std::string::npos);
  const nlohmann::json live = nlohmann::json::parse(f.get("/api/live").body);
  EXPECT_EQ(live[0]["station"], l.station) << "JSON carries the text as it is";
}

TEST(ServeRoutes, AnImageIsAWholeFileNamedByItsRowOr404) {
  Fixture f;
  EXPECT_EQ(f.get("/image/12").status, 404);
  f.view.has_image = true;
  for (int i = 0; i < image::kImageBytes; ++i) f.view.image_bytes[i] = i;
  const Reply got = f.get("/image/12");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.type, "application/octet-stream");
  ASSERT_EQ(got.headers.size(), 1u);
  EXPECT_EQ(got.headers[0].second, "attachment; filename=\"record-12.wri\"");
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
  f.view.dup_totals.serial_extra = 5;
  const std::string shift = f.get("/shift").body;
  EXPECT_NE(shift.find("00042"), std::string::npos);
  EXPECT_NE(shift.find("and 2 more"), std::string::npos);
  EXPECT_NE(f.get("/metrics").body.find("vantiro_duplicate_passes_total{field=\"serial_no\"} 5"), std::string::npos);
}
