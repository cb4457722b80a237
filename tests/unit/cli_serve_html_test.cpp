// The line view's text: what a pager, a file or a station name can put on a
// page or into /metrics, the charts' shapes, and which addresses count as loopback.
#include <gtest/gtest.h>

#include <type_traits>

#include <string>
#include <vector>

#include "cli/serve.h"
#include "cli/serve_html.h"

namespace {

namespace web = vantiro::cli::web;
namespace r = vantiro::record;

// Pairs one input with its expected form in two escapings, because the rules differ: html rewrites
// angle brackets, quotes and ampersands that prom mostly leaves alone, while prom puts a backslash
// before a double quote or a backslash and writes a newline as two characters.
struct EscapeCase {
  const char* name;
  std::string in, html, prom;
};
// gtest finds this by argument-dependent lookup, so a failure names the case instead of dumping
// the struct's bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Escape : public ::testing::TestWithParam<EscapeCase> {};

// One input goes through both functions, so a change to shared handling such as the UTF-8 check
// shows up on both sides.
TEST_P(Escape, HtmlAndPrometheus) {
  EXPECT_EQ(web::html(GetParam().in), GetParam().html);
  EXPECT_EQ(web::prom_label(GetParam().in), GetParam().prom);
}

// U+FFFD in UTF-8, which stands in for each byte that is refused. In broken_utf8, C3 lacks its
// continuation byte, so it alone is replaced and the "(" after it survives; ED A0 80 would be a
// surrogate, which UTF-8 forbids, and gives three replacements.
const std::string kBad = "\xEF\xBF\xBD";
// The explicit length 7 in "controls" covers the bytes up to and including BEL. The generator at
// the end turns each case's name into a test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, Escape,
    ::testing::Values(
        EscapeCase{"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
                   "<script>alert(1)</script>"},
        EscapeCase{"attribute_break", "\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;",
                   "\\\"><img src=x onerror=alert(1)>"},
        EscapeCase{"quote_and_amp", "a'b&c", "a&#39;b&amp;c", "a'b&c"},
        EscapeCase{"controls", std::string("a\x1b[2Jb\x07", 7) + "\n", "a" + kBad + "[2Jb" + kBad + " ",
                   "a\x1b[2Jb\x07\\n"},
        EscapeCase{"broken_utf8", "x\xC3\x28y\xED\xA0\x80", "x" + kBad + "(y" + kBad + kBad + kBad,
                   "x" + kBad + "(y" + kBad + kBad + kBad},
        EscapeCase{"good_utf8", "Gr\xC3\xBC\xC3\x9F \xE2\x96\x91", "Gr\xC3\xBC\xC3\x9F \xE2\x96\x91",
                   "Gr\xC3\xBC\xC3\x9F \xE2\x96\x91"},
        EscapeCase{"backslash", "C:\\x", "C:\\x", "C:\\\\x"}),
    [](const auto& i) { return std::string(i.param.name); });

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(ServeHtml, EveryPlaceAStationTextReachesIsEscaped) {
  // Attacks both contexts at once: the tag works in element text, and the quote and bracket would
  // close a quoted attribute before opening an img tag.
  const std::string evil = "<script>x</script>\"><img onerror=y>";
  r::Live l;
  l.station = evil;
  l.port = evil;
  l.text = evil;
  l.operator_name = evil;
  l.serial_no = evil;
  l.updated_ms = 1000;
  r::Entry e;
  e.station = e.port = e.text = e.serial_no = evil;
  e.capcodes[0] = evil;
  e.version_text = evil;
  r::Duplicate d{"serial_no", evil, {1, 2}};
  // Order names are checked when made, but a registration is the record's text: escaped all the same.
  web::OrderCard order;
  order.name = order.state = order.last_serial = order.created = order.image_path = order.end_cause =
      order.end_text = evil;
  order.stations = {{evil, 1, 0, 0, 100, evil}};
  order.skipped = {{true, evil, 3, evil}};
  order.plan = web::OrderPlanFigures{evil, 4, 1, 3, 0};
  const std::string pages[] = {
      web::orders_cards({order}).str(),
      web::tiles({l}, 2000).str(),
      web::rows_table({e}).str(),
      web::pareto_chart(evil, {{evil, 3}}).str(),
      web::page(web::Tab::line, web::duplicates_banner({d}, {}), evil, "", 0).str(),
  };
  // The first two checks alone would pass for a builder that dropped the text, so the third
  // demands that its escaped form is really there.
  for (const std::string& p : pages) {
    EXPECT_EQ(p.find("<script"), std::string::npos) << p;
    EXPECT_EQ(p.find("<img"), std::string::npos) << p;
    EXPECT_NE(p.find("&lt;script&gt;"), std::string::npos) << p;
  }
}

TEST(ServeHtml, TilesShowStateStaleAndProgress) {
  r::Live pass, writing, old, failed;
  pass.state = r::LiveState::pass;
  pass.serial_no = "00042";
  pass.updated_ms = 10000;
  writing.state = r::LiveState::writing;
  writing.percent = 37;
  writing.updated_ms = 10000;
  // Copied after pass is filled in, so the two tiles differ in nothing but the stale flag.
  old = pass;
  old.stale = true;
  // A station that stopped on a FAIL stays red when it goes quiet, and says how long it has been.
  failed.state = r::LiveState::fail;
  failed.updated_ms = 2000;
  failed.stale = true;
  // The clock stands at 47000 ms and the failed tile was last updated at 2000 ms, which makes the
  // 45 s looked for below. The PASS tiles date from 10000 ms, so they cannot produce that number.
  const std::string t = web::tiles({pass, writing, old, failed}, 47000).str();
  EXPECT_EQ(count(t, "class=\"tile "), 4u);
  EXPECT_NE(t.find("tile pass\""), std::string::npos);
  EXPECT_NE(t.find("tile pass stale\" "), std::string::npos);
  EXPECT_NE(t.find("tile fail stale\" "), std::string::npos);
  EXPECT_EQ(t.find("data-state=\"stale\""), std::string::npos) << "a stale tile keeps its state";
  EXPECT_NE(t.find("no news for 45 s"), std::string::npos);
  EXPECT_NE(t.find("writing 37%"), std::string::npos);
  EXPECT_NE(t.find(">00042<"), std::string::npos);
}

TEST(ServeHtml, ParetoKeepsTenBarsAndSumsTheRest) {
  std::vector<r::Bar> bars;
  // Fourteen causes count down from 20 to 7. The first ten keep a bar each and the last four, 10 +
  // 9 + 8 + 7 = 34, share the eleventh.
  for (int i = 0; i < 14; ++i) bars.push_back({"cause " + std::to_string(i), 20 - i});
  const std::string svg = web::pareto_chart("by result", bars).str();
  EXPECT_EQ(count(svg, "class=\"bar\""), 11u);
  EXPECT_NE(svg.find("data-count=\"" + std::to_string(10 + 9 + 8 + 7) + "\""), std::string::npos);  // causes 10..13
  EXPECT_NE(svg.find("all others"), std::string::npos);
  EXPECT_EQ(count(svg, "<path"), 1u) << "one cumulative line";
  EXPECT_NE(web::pareto_chart("none", {}).str().find("No FAIL rows"), std::string::npos);
}

TEST(ServeHtml, ShiftChartHasAnHourEachAndLinesOnlyWhereThereWereWrites) {
  std::vector<r::Hour> hours;
  // Even hours have 10 writes and 9 passes, odd hours none, while the last two figures are 5 and 4
  // in every hour.
  for (int h = 0; h < 12; ++h) hours.push_back({1800000000000LL + h * 3600000LL, h % 2 ? 0 : 10, h % 2 ? 0 : 9, 5, 4});
  const std::string svg = web::shift_chart(hours).str();
  EXPECT_EQ(count(svg, "class=\"pagers\""), 12u);
  EXPECT_EQ(count(svg, "<path"), 2u);
  // A line through n points has n - 1 "L" steps: six hours with writes give 5, all twelve give 11.
  EXPECT_EQ(count(svg, " L"), 5u + 11u) << "yield over the six hours with writes, first-pass over all twelve";
}

// Where ok is false, host, port and loopback are fillers that the test does not compare.
struct ListenCase {
  const char* text;
  bool ok;
  const char* host;
  int port;
  bool loopback;
};

TEST(ServeListen, AddressesAndLoopback) {
  const ListenCase cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, true}, {"127.8.9.10:1", true, "127.8.9.10", 1, true},
      {"[::1]:8080", true, "::1", 8080, true},           {"0.0.0.0:80", true, "0.0.0.0", 80, false},
      {"[::]:80", true, "::", 80, false},                {"192.168.1.5:8080", true, "192.168.1.5", 8080, false},
      {"localhost:8080", false, "", 0, false},           {"127.0.0.1", false, "", 0, false},
      {"127.0.0.1:99999", false, "", 0, false},          {"::1:8080", false, "", 0, false},
      {"127.0.0.1:8080x", false, "", 0, false},
  };
  for (const ListenCase& c : cases) {
    std::string host;
    int port = -1;
    EXPECT_EQ(vantiro::cli::parse_listen(c.text, &host, &port), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(vantiro::cli::is_loopback(host), c.loopback) << c.text;
  }
}

}  // namespace

// Only a literal is markup as it stands: a computed string has no way in but escaped.
static_assert(std::is_convertible_v<const char (&)[4], web::Html>);
static_assert(!std::is_convertible_v<std::string, web::Html>);
// An array reference and a pointer are told apart here, so a run-time char pointer must go through
// Html::text, as the loop in the test below does.
static_assert(!std::is_convertible_v<const char*, web::Html>);

TEST(HtmlBuilder, TextIsEscapedAndMarkupKept) {
  const std::string station = "<b>\"A&B\"</b>";
  // Each literal joins as markup while the station passes through text(), so only the station's
  // own brackets, quotes and ampersand are rewritten.
  const web::Html h = "<td class=\"s\">" + web::Html::text(station) + "</td><td>" + web::Html::number(-42) + "</td>";
  EXPECT_EQ(h.str(), "<td class=\"s\">&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;</td><td>-42</td>");
  web::Html list;
  for (const char* word : {"a<", "b"}) list += "<li>" + web::Html::text(word) + "</li>";
  EXPECT_EQ(list.str(), "<li>a&lt;</li><li>b</li>");
}
