// serve_html.cpp: the line view's HTML and SVG.
//
// The pages are plain server-rendered HTML with inline CSS; the server also
// sends a Content-Security-Policy that forbids every script, so a text that
// slipped past html() could still not run. Charts are SVG with fixed view
// boxes, so they scale with the window without any code in the browser.
// Markup is only ever Html: a literal of this file, an escaped text, a number.
#include "cli/serve_html.h"

#include <algorithm>
#include <cstdio>

#include "link/results.h"
#include "platform/text.h"

namespace vantiro::cli::web {

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes. html() and prom_label() put it
// where a byte starts no valid UTF-8 sequence, so a damaged text still shows that something stood
// there.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// At most n characters of s, whole characters only, with an ellipsis when cut.
std::string cut(const std::string& s, size_t n) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    const size_t l = platform::utf8_length(s, i);
    // A byte that starts no valid sequence has length 0 here. It counts as one character and the
    // index still moves by one, or the loop would not end.
    i += l ? l : 1;
    ++chars;
  }
  // A text of n characters or fewer comes back unchanged, so a caller can compare the result with
  // its input to learn whether it was cut. When it was, three bytes of ellipsis follow the n
  // characters; bar_label() relies on both.
  return i >= s.size() ? s : s.substr(0, i) + "\xE2\x80\xA6";
}

// One decimal place is enough for chart coordinates, whose unit is about a pixel.
Html num(double v) { return Html::fixed(v); }
Html percent(double v) { return Html::fixed(v) + "%"; }

// The axis top: the largest value rounded up so that its quarters are whole numbers.
int axis_top(int largest) { return std::max(4, (largest + 3) / 4 * 4); }

// A stale tile keeps its state's colour (a station that stopped on a FAIL stays red), marked stale apart.
Html state_class(const record::Live& l) {
  // The results are class names that kStyle colours, so a renamed class must change in both
  // places. States without a case of their own, writing among them, take the busy colour.
  switch (l.state) {
    case record::LiveState::pass: return "pass";
    case record::LiveState::fail: return "fail";
    case record::LiveState::port_fault: return "fault";
    case record::LiveState::idle: return "idle";
    case record::LiveState::stopped: return "stopped";
    default: return "busy";
  }
}

// The age is cut down to whole units, not rounded: 119 s stays "119 s ago", 120 s becomes "2 min
// ago", 7199 s is "119 min ago" and 7200 s is "2 h ago". A negative age, from a clock that runs
// ahead of this one, counts as 0 s.
std::string age_text(long long ms) {
  const long long s = std::max(0LL, ms / 1000);
  if (s < 120) return std::to_string(s) + " s ago";
  if (s < 7200) return std::to_string(s / 60) + " min ago";
  return std::to_string(s / 3600) + " h ago";
}

constexpr char kStyle[] = R"(
body{font-family:system-ui,sans-serif;margin:0;background:#f4f5f7;color:#1b1f24}
nav{display:flex;gap:0;background:#1b1f24;padding:0 12px}
nav a{color:#cfd6df;text-decoration:none;padding:12px 18px;font-size:18px}
nav a.on{color:#fff;background:#3b4350}
nav span{margin-left:auto;color:#8a94a3;padding:12px 0;font-size:14px}
main{padding:16px}
.banner{background:#b00020;color:#fff;padding:10px 16px;font-size:20px;font-weight:600}
.notice{background:#fff3cd;color:#5c4400;padding:10px 16px;font-size:18px;border-bottom:1px solid #e0c96b}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(280px,1fr));gap:14px}
.tile{border-radius:10px;padding:14px 16px;color:#fff;background:#5a6472;min-height:170px}
.tile .where{font-size:20px;opacity:.9;word-break:break-all}
.tile .state{font-size:54px;font-weight:700;line-height:1.1;margin:4px 0}
.tile .serial{font-size:34px;font-family:ui-monospace,monospace}
.tile .detail{font-size:16px;opacity:.95;word-break:break-word}
.tile .age{font-size:14px;opacity:.8}
.tile .bar{height:10px;background:rgba(255,255,255,.3);border-radius:5px;margin-top:6px}
.tile .bar i{display:block;height:10px;background:#fff;border-radius:5px}
.pass{background:#1e7d32}.fail{background:#c62828}.busy{background:#1565c0}
.fault{background:#6a1b9a}.idle{background:#5a6472}.stopped{background:#455a64}
.tile.stale{opacity:.75;outline:4px dashed #1b1f24;outline-offset:-4px}
.tile .news{font-size:18px;font-weight:700}
.counts{display:flex;gap:22px;font-size:16px;color:#3b4350;margin:0 0 12px}.counts b{font-size:20px}
.line-orders{margin:0 0 14px}.line-orders div{margin:4px 0}
tr.r-pass td.result{background:#1e7d32;color:#fff}tr.r-fail td.result{background:#c62828;color:#fff}
tr.r-fault td.result{background:#6a1b9a;color:#fff}tr.maybe td.maybe{color:#c62828;font-weight:700}
.figures{display:flex;gap:28px;font-size:20px;margin:8px 0 14px}.figures b{font-size:30px}
table{border-collapse:collapse;background:#fff;font-size:14px}
th,td{border-bottom:1px solid #dde1e6;padding:4px 8px;text-align:left;white-space:nowrap}
td.t{white-space:normal;min-width:10em;max-width:28em;word-break:break-word}
form{margin:0 0 12px}form input,form select,form button{font-size:15px;padding:3px 6px}
svg{background:#fff;border-radius:8px;max-width:100%;height:auto}
svg text{font-family:system-ui,sans-serif;font-size:13px;fill:#1b1f24}
h2{margin:18px 0 8px}
.order{background:#fff;border-radius:10px;padding:12px 16px;margin:0 0 16px}
.order h2{margin:0 0 6px;font-size:24px}.order h2 small{font-size:16px;color:#5a6472;font-weight:400}
.order .figures{flex-wrap:wrap;gap:6px 28px}.order .figures div{white-space:nowrap}
.order .end{font-size:18px;font-weight:600;color:#5c4400;background:#fff3cd;padding:6px 10px;border-radius:6px}
.order .skipped ul{margin:4px 0 10px;padding-left:22px}.order .skipped li{margin:2px 0}
)";

}  // namespace

// Both kinds of quote are escaped along with the markup characters, so one result fits element
// text and quoted attribute values alike; many callers below use the same escaped value in both
// places.
std::string html(const std::string& s) {
  std::string out;
  // An eighth of headroom covers a few entities without a second allocation; a text with more of
  // them just grows the string.
  out.reserve(s.size() + s.size() / 8);
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t l = platform::utf8_length(s, i);
    // Only the one bad byte is replaced before decoding resumes at the next, so valid characters
    // after it are kept. Two bad bytes in a row give two replacement characters.
    if (l == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Every character with a meaning in markup is a single byte, so a longer sequence can be
    // copied whole without a look at the switch.
    if (l > 1) {
      out.append(s, i, l);
      i += l;
      continue;
    }
    ++i;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Tabs and line breaks become spaces, which keeps an escaped text on one line even inside an
      // attribute value.
      case '\t': case '\n': case '\r': out += ' '; break;
      default:
        // The other control characters and DEL have no place in an HTML text, so they are shown as
        // replacements. The comparison needs c to be unsigned: as a signed char, a high byte would
        // be negative and count as below 0x20.
        if (c < 0x20 || c == 0x7F)
          out += kReplacement;
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

// Escapes the value of a label in the Prometheus text format, where backslash, double quote and
// newline are the characters to escape. The surrounding quotes are left to the caller. HTML
// entities would be wrong here, as a reader of that format would take them literally.
std::string prom_label(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t l = platform::utf8_length(s, i);
    if (l == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    const char c = s[i];
    // Example: the four characters a\b" come out as a\\b\", six characters. Other control
    // characters pass through as they are, unlike in html().
    if (l == 1 && c == '\\') out += "\\\\";
    else if (l == 1 && c == '"') out += "\\\"";
    else if (l == 1 && c == '\n') out += "\\n";
    else out.append(s, i, l);
    i += l;
  }
  return out;
}

Html Html::fixed(double v) {
  char buf[64];
  // The result holds no markup characters, so it skips the escaping. The decimal point follows the
  // process's C numeric locale, and SVG needs a dot, so that locale must keep one. snprintf stays
  // within the buffer and cuts a number that is too long for it.
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return Html(buf, 0);
}

Html duplicates_banner(const std::vector<record::Duplicate>& d, const record::DuplicateTotals& n) {
  // An empty result is the signal for page() to leave out the banner's whole element.
  if (d.empty()) return {};
  Html out = "Duplicates among PASS rows:";
  for (size_t k = 0; k < d.size(); ++k) {
    const record::Duplicate& x = d[k];
    // The field decides the wording: "capcode" is named as a slot-0 capcode in plain text,
    // anything else is taken as a serial number and goes through unit_link().
    out += (k ? Html("; ") : Html(" ")) +
           (x.field == "capcode" ? "slot-0 capcode " + Html::text(x.value) : "serial " + unit_link(x.value)) + " (rows";
    for (long long id : x.ids) out += " " + Html::number(id);
    out += ")";
  }
  // The totals count every duplicated value, while d may hold only some of them: with 7 serial
  // values, 5 capcode values and 10 entries in d, the banner ends in "and 2 more". The size is
  // cast to a signed type so that a total below it gives a negative number and no ending, rather
  // than a huge count.
  if (const long long more = n.serial_values + n.capcode_values - static_cast<long long>(d.size()); more > 0)
    out += "; and " + Html::number(more) + " more";
  return out;
}

// Wraps a finished body in the frame every tab shares. banner and body are already Html and go in
// as they are; notice is plain text and is escaped here, so a caller must not escape it first.
Html page(Tab tab, const Html& banner, const std::string& notice, const Html& body, int refresh_s) {
  // The tab's value is the index into tab_text and tab_path, so the enum and both arrays must keep
  // the same order and length.
  const int t = static_cast<int>(tab);
  Html out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  // The reload is done by the browser through a meta element, since scripts are forbidden. A
  // period of 0 or less leaves the page still, which a page with a form needs if the input is not
  // to be lost while someone types.
  if (refresh_s > 0) out += "<meta http-equiv=\"refresh\" content=\"" + Html::number(refresh_s) + "\">";
  // The style sheet goes in unescaped because browsers do not decode entities inside a style
  // element; an escaped quote or > would break its rules.
  out += "<title>Vantiro line: " + Html::text(tab_text[t]) + "</title><style>" + Html(kStyle) +
         "</style></head><body>\n<nav>";
  for (int i = 0; i < static_cast<int>(std::size(tab_text)); ++i)
    out += "<a href=\"" + Html::text(tab_path[i]) + "\"" + (i == t ? Html(" class=\"on\"") : Html()) + ">" +
           Html::text(tab_text[i]) + "</a>";
  out += "<span>vantiro " + Html::text(VANTIRO_VERSION) + "</span></nav>\n";
  if (!banner.empty()) out += "<div class=\"banner\" id=\"duplicates\">" + banner + "</div>\n";
  if (!notice.empty()) out += "<div class=\"notice\" id=\"notice\">" + Html::text(notice) + "</div>\n";
  return out + "<main>\n" + body + "</main></body></html>\n";
}

Html unit_link(const std::string& serial) {
  // Only a serial of exactly five digits becomes a link, so the path needs no URL encoding.
  // "01234" links to /unit/01234, while "1234" or "A1234" is shown as plain escaped text, and an
  // empty serial gives an empty result.
  const bool digits = serial.size() == 5 && serial.find_first_not_of("0123456789") == std::string::npos;
  const Html text = Html::text(serial);
  return digits ? "<a href=\"/unit/" + text + "\">" + text + "</a>" : text;
}

// --- Line -----------------------------------------------------------------------------

Html tiles(const std::vector<record::Live>& live, long long now_ms) {
  if (live.empty()) return "<p>No station has reported a live state yet.</p>\n";
  Html out = "<div class=\"tiles\">\n";
  for (const record::Live& l : live) {
    // The state indexes live_state_text, so that table must follow the order of the LiveState
    // enum.
    const std::string state = record::live_state_text[static_cast<int>(l.state)];
    const bool writing = l.state == record::LiveState::writing;
    // The data attributes repeat the station, port and state in a form that can be read without
    // parsing the visible text. The stale mark is an extra class beside the state's own, so both
    // styles apply at once.
    out += "<div class=\"tile " + state_class(l) + (l.stale ? Html(" stale") : Html()) + "\" data-station=\"" +
           Html::text(l.station) + "\" data-port=\"" + Html::text(l.port) + "\" data-state=\"" + Html::text(state) +
           "\"" + (l.stale ? Html(" data-stale=\"1\"") : Html()) + ">";
    out += "<div class=\"where\">" + Html::text(l.station) + " &middot; " + Html::text(l.port) + "</div>";
    out += "<div class=\"state\">" + Html::text(state);
    // The percentage and its bar appear only during writing; in any other state l.percent is
    // ignored, whatever value it still holds.
    if (writing) out += " " + Html::number(l.percent) + "%";
    out += "</div>";
    if (writing) out += "<div class=\"bar\"><i style=\"width:" + Html::number(l.percent) + "%\"></i></div>";
    out += "<div class=\"serial\">" + (l.serial_no.empty() ? Html("&ndash;") : unit_link(l.serial_no)) + "</div>";
    Html detail;
    // Adds one labelled value and skips an empty one with its label. The separator goes in front
    // of each value but the first, so no dot is left at either end when some are missing.
    auto add = [&](const Html& label, const std::string& v) {
      if (v.empty()) return;
      if (!detail.empty()) detail += " &middot; ";
      detail += label + Html::text(v);
    };
    add("capcode ", l.capcode);
    add("", l.text);
    add("operator ", l.operator_name);
    add("order ", l.order_no);
    // A negative goal means there is no progress to show. A goal of 0 still prints, as "0/0" for
    // instance. The figures follow the order number after a space, without the dot, so they read
    // as part of it.
    if (l.order_goal >= 0)
      detail += " <b class=\"progress\">" + Html::number(l.order_done) + "/" + Html::number(l.order_goal) + "</b>";
    out += "<div class=\"detail\">" + detail + "</div>";
    // Its last state stands, so what stopped it shows; that nothing has come since is said beside it.
    if (l.stale)
      out += "<div class=\"news\">no news for " + Html::number(std::max(0LL, now_ms - l.updated_ms) / 1000) + " s</div>";
    else
      out += "<div class=\"age\">" + Html::text(age_text(now_ms - l.updated_ms)) + "</div>";
    out += "</div>\n";
  }
  return out + "</div>\n";
}

Html line_counts(const LineCounts& c) {
  // The label is also the data-key attribute, so rewording one changes the key that a reader of
  // the page looks up.
  const struct {
    Html label;
    long long n;
  } items[] = {{"PASS", c.pass},
               {"FAIL", c.fail},
               {"port faults", c.port_faults},
               {"maybe written", c.maybe_written},
               {"duplicates", c.duplicates}};
  Html out = "<div class=\"counts\" id=\"counts\">";
  for (const auto& it : items)
    out += "<div>" + it.label + " <b data-key=\"" + it.label + "\">" + Html::number(it.n) + "</b></div>";
  return out + "</div>\n";
}

namespace {

// Done in green against the goal as the whole width; the failed attempts in a thin red bar of their
// own below, on the same scale, since a failed attempt brings the order no nearer its goal.
Html progress_bar(long long done, long long failed, long long goal) {
  // W is the width of both bars, H the height of the upper and F that of the lower. Two units of
  // gap between them make the drawing H + F + 2 = 36 high.
  constexpr int W = 600, H = 26, F = 8;
  // Usually the goal, but an order that ran past it, or failed more often than it, widens the
  // scale so that neither bar leaves the drawing. The 1 prevents a division by zero when all three
  // are 0.
  const double whole = static_cast<double>(std::max({goal, done, failed, 1LL}));
  // With a goal of 200, 50 done and 10 failed, the green bar is 600 * 50 / 200 = 150 wide and the
  // red one 30. With a goal of 100 and 120 done, the whole is 120 and green fills the width.
  const double wd = W * done / whole, wf = W * failed / whole;
  return "<svg class=\"progress\" viewBox=\"0 0 " + Html::number(W) + " " + Html::number(H + F + 2) + "\" width=\"" +
         Html::number(W) + "\" height=\"" + Html::number(H + F + 2) + "\" role=\"img\"><title>" + Html::number(done) +
         " of " + Html::number(goal) + " done, " + Html::number(failed) + " failed attempts</title><rect width=\"" +
         Html::number(W) + "\" height=\"" + Html::number(H) + "\" fill=\"#dde1e6\"/><rect class=\"done\" width=\"" +
         num(wd) + "\" height=\"" + Html::number(H) + "\" fill=\"#1e7d32\"/><rect class=\"failed\" y=\"" +
         Html::number(H + 2) + "\" width=\"" + num(wf) + "\" height=\"" + Html::number(F) +
         "\" fill=\"#c62828\"/><text x=\"" + Html::number(W / 2) + "\" y=\"18\" text-anchor=\"middle\">" +
         Html::number(done) + " / " + Html::number(goal) + "</text></svg>";
}

}  // namespace

Html line_orders(const std::vector<OrderCard>& orders) {
  Html out;
  for (const OrderCard& o : orders) {
    // Orders in any other state are left to orders_cards(), which shows them all.
    if (o.state != "open") continue;
    const Html name = Html::text(o.name);
    out += "<div class=\"line-order\" data-order=\"" + name + "\"><b>" + name + "</b> " +
           progress_bar(o.done, o.failed, o.goal) + "</div>\n";
  }
  // With no open order the result stays empty, so the page gets no empty block with its margin.
  return out.empty() ? out : "<div class=\"line-orders\">\n" + out + "</div>\n";
}

Html line_body(const LinePage& p) { return line_counts(p.counts) + line_orders(p.orders) + tiles(p.live, p.now_ms); }

// --- This shift -----------------------------------------------------------------------

Html shift_chart(const std::vector<record::Hour>& hours) {
  // The margins around the plot hold the count scale, the percent scale and, below, the hours and
  // the legend. The plot itself runs from y = 24 down to the baseline at 340 - 44 = 296, so it is
  // 272 high.
  constexpr int W = 960, H = 340, L = 56, R = 56, T = 24, B = 44;
  // At least 1, so the slot width below does not divide by zero when there are no hours; the chart
  // then shows only its axes and legend.
  const int n = std::max<int>(1, static_cast<int>(hours.size()));
  int largest = 0;
  // Attempts alone set the scale. The PASS bars fit because the passes of an hour are among its
  // attempts.
  for (const record::Hour& h : hours) largest = std::max(largest, h.attempts);
  const int top = axis_top(largest);
  // The full width is shared out evenly: eight hours get 848 / 8 = 106 each.
  const double slot = double(W - L - R) / n;
  // SVG counts y downwards, so values are subtracted from the baseline. With a top of 8, a value
  // of 4 lies at 296 - 4 / 8 * 272 = 160; y_pct puts 50 percent at the same height, so both scales
  // share the grid lines.
  const auto y_of = [&](double v) { return H - B - v / top * (H - T - B); };
  const auto y_pct = [&](double p) { return H - B - p / 100.0 * (H - T - B); };
  Html out = "<svg id=\"shift-chart\" viewBox=\"0 0 " + Html::number(W) + " " + Html::number(H) + "\" width=\"" +
             Html::number(W) + "\" role=\"img\" aria-label=\"pagers and yield per hour\">\n";
  // Axes: pagers on the left, percent on the right.
  for (int k = 0; k <= 4; ++k) {
    const double y = T + k * (H - T - B) / 4.0;
    out += "<line x1=\"" + Html::number(L) + "\" x2=\"" + Html::number(W - R) + "\" y1=\"" + num(y) + "\" y2=\"" +
           num(y) + "\" stroke=\"#e3e6ea\"/>";
    out += "<text x=\"" + Html::number(L - 6) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" +
           Html::number(top * (4 - k) / 4) + "</text>";
    out += "<text x=\"" + Html::number(W - R + 6) + "\" y=\"" + num(y + 4) + "\">" + Html::number(100 - 25 * k) +
           "%</text>\n";
  }
  // The paths are collected during the loop and written after it, because SVG paints in document
  // order and the lines must lie over the bars.
  Html yield_line, first_line;
  for (int i = 0; i < static_cast<int>(hours.size()); ++i) {
    const record::Hour& h = hours[i];
    const double x = L + i * slot, w = slot * 0.7, cx = x + slot / 2;
    // The attempts go first and the passes are drawn over them at the same x and width, so the
    // grey left visible is the attempts that did not pass. Swapping the two would hide the green.
    out += "<rect x=\"" + num(x + slot * 0.15) + "\" y=\"" + num(y_of(h.attempts)) + "\" width=\"" + num(w) +
           "\" height=\"" + num(H - B - y_of(h.attempts)) + "\" fill=\"#c9d3df\"><title>" + Html::number(h.attempts) +
           " attempts</title></rect>";
    out += "<rect class=\"pagers\" x=\"" + num(x + slot * 0.15) + "\" y=\"" + num(y_of(h.pass)) + "\" width=\"" +
           num(w) + "\" height=\"" + num(H - B - y_of(h.pass)) + "\" fill=\"#2e7d32\"><title>" +
           Html::number(h.pass) + " pagers</title></rect>";
    // Characters 11 to 15 of the ISO time are its hour and minute, as in "08:00".
    out += "<text x=\"" + num(cx) + "\" y=\"" + Html::number(H - B + 18) + "\" text-anchor=\"middle\">" +
           Html::text(record::iso_utc(h.from_ms).substr(11, 5)) + "</text>\n";
    // A dot at each point, so an hour alone still shows.
    if (h.attempts > 0) {
      // The guard avoids a division by zero and keeps an hour without attempts from showing as 0
      // percent. Such an hour adds no point, so the line runs straight from the hour before it to
      // the one after.
      const Html y = num(y_pct(100.0 * h.pass / h.attempts));
      yield_line += (yield_line.empty() ? Html("M") : Html(" L")) + num(cx) + " " + y;
      out += "<circle cx=\"" + num(cx) + "\" cy=\"" + y + "\" r=\"5\" fill=\"#1565c0\"/>";
    }
    // First attempts have their own guard, since an hour may hold only repeated ones and then has
    // a yield but no first-pass yield.
    if (h.first > 0) {
      const Html y = num(y_pct(100.0 * h.first_pass / h.first));
      first_line += (first_line.empty() ? Html("M") : Html(" L")) + num(cx) + " " + y;
      out += "<circle cx=\"" + num(cx) + "\" cy=\"" + y + "\" r=\"4\" fill=\"#ef6c00\"/>\n";
    }
  }
  if (!yield_line.empty())
    out += "<path d=\"" + yield_line + "\" fill=\"none\" stroke=\"#1565c0\" stroke-width=\"3\"/>\n";
  if (!first_line.empty())
    out += "<path d=\"" + first_line + "\" fill=\"none\" stroke=\"#ef6c00\" stroke-width=\"3\" stroke-dasharray=\"7 5\"/>\n";
  out += "<text x=\"" + Html::number(L) + "\" y=\"" + Html::number(H - 6) +
         "\"><tspan fill=\"#2e7d32\">&#9632; pagers (PASS)</tspan>  <tspan fill=\"#8a99ab\">&#9632; attempts</tspan>  "
         "<tspan fill=\"#1565c0\">&#9472; yield</tspan>  <tspan fill=\"#ef6c00\">- - first-pass yield</tspan>  (hours in UTC)</text>\n";
  return out + "</svg>\n";
}

namespace {

// A dash says there is nothing to measure yet, which 0.0% would misstate as a total failure. 7 of
// 8 gives 87.5%. The factor 100.0 also keeps the division out of integers.
Html share(int part, int whole) { return whole == 0 ? Html("&ndash;") : percent(100.0 * part / whole); }

}  // namespace

Html shift_body(const ShiftPage& p) {
  Html out = "<h2>The last " + Html::number(static_cast<long long>(p.hours.size())) + " hours, from " +
             Html::text(record::iso_utc(p.from_ms).substr(11, 5)) + " UTC</h2>\n<div class=\"figures\">";
  out += "<div>attempts <b id=\"attempts\">" + Html::number(p.attempts) + "</b></div>";
  out += "<div>PASS <b id=\"pass\">" + Html::number(p.pass) + "</b></div>";
  // FAIL is derived from the other two figures, so the three on the page agree by construction.
  out += "<div>FAIL <b id=\"fail\">" + Html::number(p.attempts - p.pass) + "</b></div>";
  out += "<div>yield <b id=\"yield\">" + share(p.pass, p.attempts) + "</b></div>";
  out += "<div>first-pass yield <b id=\"first-pass-yield\">" + share(p.first_pass, p.first) + "</b></div></div>\n";
  return out + shift_chart(p.hours);
}

// --- Failures -------------------------------------------------------------------------

namespace {

// A bar's label under it, in lines as wide as its slot (broken at spaces where it can), at most
// kLabelLines, the last cut at its end; the whole text is its <title>, shown on hover.
Html bar_label(const std::string& label, double cx, int y, double slot) {
  constexpr int kLabelLines = 4, kLineHeight = 15;
  constexpr double kCharPx = 7.2;  // 13 px system-ui, a wide average
  // The characters that fit, estimated from an average width: a slot of 110 gives 103.4 / 7.2, so
  // 14, and eleven bars with slots of about 77 give 10. The floor of 4 keeps the loop moving in
  // very narrow slots.
  const size_t per_line = std::max<size_t>(4, static_cast<size_t>(slot * 0.94 / kCharPx));
  std::vector<std::string> lines;
  std::string rest = label;
  while (!rest.empty() && static_cast<int>(lines.size()) < kLabelLines) {
    std::string line = cut(rest, per_line);
    if (line == rest) {
      lines.push_back(rest);
      rest.clear();
      break;
    }
    // Reached only when cut() shortened the text, so the last three bytes are its ellipsis.
    // Without it, line is an exact prefix of rest, which the erase below depends on.
    line.resize(line.size() - 3);  // the ellipsis cut() added
    // Breaks at the last space in the line; a space at position 0 is passed over, as it would
    // leave an empty line. At 14 characters, "no answer from pager" becomes "no answer" and "from
    // pager". A single word longer than the line is split where the width ends.
    if (const size_t sp = line.rfind(' '); sp != std::string::npos && sp > 0) line.resize(sp);
    lines.push_back(line);
    rest.erase(0, line.size());
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  }
  // Text left over means all the lines are used, so lines.back() exists. The last line is joined
  // with the rest again and cut one character short, which leaves room for the ellipsis within the
  // line's width.
  if (!rest.empty()) lines.back() = cut(lines.back() + " " + rest, per_line - 1);
  Html out = "<text class=\"label\" text-anchor=\"middle\" y=\"" + Html::number(y) + "\"><title>" + Html::text(label) +
             "</title>";
  // Each line sets x again, since a tspan would otherwise go on where the one before it ended. dy
  // is relative, so the first is 0 and each later one steps down by one line height.
  for (size_t k = 0; k < lines.size(); ++k)
    out += "<tspan x=\"" + num(cx) + "\" dy=\"" + Html::number(k ? kLineHeight : 0) + "\">" + Html::text(lines[k]) +
           "</tspan>";
  return out + "</text>\n";
}

}  // namespace

int bar_total(const std::vector<record::Bar>& bars) {
  int n = 0;
  for (const record::Bar& b : bars) n += b.count;
  return n;
}

// Draws the bars in the order given, without sorting, and keeps the first ten whatever their
// counts. The caller must pass them largest first for the cumulative line to have its usual
// meaning.
Html pareto_chart(const std::string& title, const std::vector<record::Bar>& all) {
  constexpr size_t kBars = 10;
  // The deep bottom margin is for the labels: the baseline is at 260, the first label line at 276
  // and a fourth at 321.
  constexpr int W = 960, H = 380, L = 56, R = 56, T = 30, B = 120;
  std::vector<record::Bar> bars(all.begin(), all.begin() + static_cast<long>(std::min(all.size(), kBars)));
  // The tail is folded into one more bar: 13 causes give ten bars and "all others" with the sum of
  // the last three. The total is unchanged by this, so the cumulative line still ends at 100
  // percent.
  if (all.size() > kBars) {
    record::Bar rest{"all others", 0};
    for (size_t i = kBars; i < all.size(); ++i) rest.count += all[i].count;
    bars.push_back(rest);
  }
  long long total = 0;
  int largest = 0;
  for (const record::Bar& b : bars) {
    total += b.count;
    largest = std::max(largest, b.count);
  }
  const int top = axis_top(largest);
  Html out = "<svg class=\"pareto\" viewBox=\"0 0 " + Html::number(W) + " " + Html::number(H) + "\" width=\"" +
             Html::number(W) + "\" role=\"img\" aria-label=\"" + Html::text(title) + "\">\n";
  out += "<text x=\"" + Html::number(L) + "\" y=\"18\" font-weight=\"600\">" + Html::text(title) + "</text>\n";
  // Returning here also keeps the code below from dividing by the number of bars or by a total of
  // zero.
  if (bars.empty()) return out + "<text x=\"" + Html::number(L) + "\" y=\"60\">No FAIL rows in this period.</text></svg>\n";
  // A few causes keep bars of a readable width rather than filling the chart.
  const double slot = std::min(110.0, double(W - L - R) / bars.size());
  // The plot is 380 - 30 - 120 = 230 high, so with a top of 8 a count of 6 lies at 260 - 0.75 *
  // 230 = 87.5.
  const auto y_of = [&](double v) { return H - B - v / top * (H - T - B); };
  const auto y_pct = [&](double p) { return H - B - p / 100.0 * (H - T - B); };
  out += "<line x1=\"" + Html::number(L) + "\" x2=\"" + Html::number(W - R) + "\" y1=\"" + Html::number(H - B) +
         "\" y2=\"" + Html::number(H - B) + "\" stroke=\"#8a94a3\"/>";
  for (int k = 0; k <= 4; ++k) {
    const double y = T + k * (H - T - B) / 4.0;
    out += "<text x=\"" + Html::number(L - 6) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" +
           Html::number(top * (4 - k) / 4) + "</text><text x=\"" + Html::number(W - R + 6) + "\" y=\"" + num(y + 4) +
           "\">" + Html::number(100 - 25 * k) + "%</text>";
  }
  out += "\n";
  Html line;
  long long running = 0;
  for (size_t i = 0; i < bars.size(); ++i) {
    const record::Bar& b = bars[i];
    const double x = L + i * slot, cx = x + slot / 2;
    // The bar's own count is added before its point is placed, so counts of 6, 3 and 1 put the
    // line at 60, 90 and 100 percent.
    running += b.count;
    out += "<rect class=\"bar\" data-count=\"" + Html::number(b.count) + "\" x=\"" + num(x + slot * 0.12) + "\" y=\"" +
           num(y_of(b.count)) + "\" width=\"" + num(slot * 0.76) + "\" height=\"" + num(H - B - y_of(b.count)) +
           "\" fill=\"#c62828\"><title>" + Html::text(b.label) + ": " + Html::number(b.count) + "</title></rect>";
    out += "<text x=\"" + num(cx) + "\" y=\"" + num(y_of(b.count) - 5) + "\" text-anchor=\"middle\">" +
           Html::number(b.count) + "</text>";
    out += bar_label(b.label, cx, H - B + 16, slot);
    line += (line.empty() ? Html("M") : Html(" L")) + num(cx) + " " + num(y_pct(100.0 * running / total));
  }
  // Written after the bars so that it is painted over them.
  out += "<path d=\"" + line + "\" fill=\"none\" stroke=\"#1b1f24\" stroke-width=\"2.5\"/>\n";
  return out + "</svg>\n";
}

Html failures_body(const FailuresPage& p) {
  Html out = "<form method=\"get\" action=\"/failures\">period <select name=\"period\">";
  // The options have no value attribute, so the browser submits their text: a period's name is
  // both what is shown and what the query carries, and p.period must match it exactly to stay
  // selected.
  for (const Period& k : kPeriods)
    out += "<option" + (p.period == k.name ? Html(" selected") : Html()) + ">" + Html::text(k.name) + "</option>";
  out += "</select> <button>show</button></form>\n";
  // Summed from the full list by result, before pareto_chart() folds its tail, so the figure also
  // covers causes without a bar of their own.
  out += "<div class=\"figures\"><div>FAIL rows <b id=\"fail-total\">" + Html::number(bar_total(p.by_text)) + "</b></div>";
  // A period without a start leaves the line out. The first 16 characters of the ISO time run to
  // its minutes.
  if (p.since_ms) out += "<div>from " + Html::text(record::iso_utc(*p.since_ms).substr(0, 16)) + " UTC</div>";
  out += "</div>\n";
  return out + pareto_chart("FAIL rows by result", p.by_text) + "<br>" +
         pareto_chart("FAIL rows by station and port", p.by_port);
}

// --- Rows -----------------------------------------------------------------------------

Html rows_table(const std::vector<record::Entry>& rows) {
  // The header cells and the cells of each row below are matched by position only, so a column
  // added or moved here needs the same change there.
  Html out =
      "<table id=\"rows\"><tr><th>id</th><th>at (UTC)</th><th>station</th><th>port</th><th>mode</th><th>kind</th>"
      "<th>result</th><th>text</th><th>maybe written</th><th>ms</th><th>serial</th><th>slot 0</th><th>order</th>"
      "<th>operator</th><th>version text</th></tr>\n";
  for (const record::Entry& e : rows) {
    // The id becomes a download link only when the row has an image, sent or received; otherwise
    // the link would lead to nothing.
    const bool has_image = e.image_sent || e.image_received;
    const Html id = Html::number(e.id);
    const std::string verdict = record::verdict_text(e);
    // The port fault is tested first, so such a row is purple whatever its verdict. Any verdict
    // other than "FAIL" then takes the PASS colour.
    const Html cls = e.port_fault ? Html("r-fault") : verdict == "FAIL" ? Html("r-fail") : Html("r-pass");
    // The row gets the maybe class only when the entry is marked, while its cell has that class in
    // every row; the style needs both before it turns the text red.
    out += "<tr data-id=\"" + id + "\" class=\"" + cls + (e.maybe_written ? Html(" maybe") : Html()) + "\"><td>" +
           (has_image ? "<a href=\"/image/" + id + "\" download=\"record-" + id + ".wri\">" + id + "</a>" : id) +
           "</td><td>" + Html::text(record::iso_utc(e.at_ms).substr(0, 19)) + "</td><td>" + Html::text(e.station) +
           "</td><td>" + Html::text(e.port) + "</td><td>" + Html::text(record::mode_text[static_cast<int>(e.mode)]) +
           "</td><td>" + Html::text(record::operation_text[static_cast<int>(e.operation)]) +
           "</td><td class=\"result\" data-result=\"" + Html::number(e.result) + "\">" + Html::text(verdict) +
           "</td><td class=\"t\">" + Html::text(e.text) + "</td><td class=\"maybe\">" +
           (e.maybe_written ? Html("maybe written") : Html()) + "</td><td>" + Html::number(e.ms) + "</td><td>" +
           unit_link(e.serial_no) + "</td><td>" + Html::text(e.capcodes[0]) + "</td><td>" + Html::text(e.run.order) +
           "</td><td>" + Html::text(e.run.operator_name) + "</td><td class=\"t version\">" +
           Html::text(e.version_text.value_or("")) + "</td></tr>\n";
  }
  return out + "</table>\n";
}

Html rows_body(const RowsPage& p) {
  const record::RowFilter& f = p.filter;
  // The form is filled from the filter in use, so the next submission refines it instead of
  // starting over. The texts are escaped because they stand in quoted attributes.
  Html out = "<form method=\"get\" action=\"/rows\">serial <input name=\"serial\" size=\"7\" value=\"" +
             Html::text(f.serial_no.value_or("")) + "\"> station <input name=\"station\" size=\"14\" value=\"" +
             Html::text(f.station.value_or("")) + "\"> result <select name=\"result\"><option value=\"\">any</option>";
  // The option's value is the result number, with the message only for reading. When no result is
  // chosen none is marked selected, and the browser falls back to the first option, "any", whose
  // empty value stands for no filter.
  for (int r = 0; r < link::kResultCount; ++r)
    out += "<option value=\"" + Html::number(r) + "\"" + (f.result == r ? Html(" selected") : Html()) + ">" +
           Html::number(r) + " " + Html::text(link::error_msg[r]) + "</option>";
  out += "</select> kind <select name=\"kind\"><option value=\"\">any</option>";
  for (size_t i = 0; i < std::size(record::operation_text); ++i) {
    // The filter's operation is tested before it is read, as it may be absent. These options
    // submit their text, unlike the results above, which submit a number.
    const bool chosen = f.operation && static_cast<size_t>(*f.operation) == i;
    out += "<option" + (chosen ? Html(" selected") : Html()) + ">" + Html::text(record::operation_text[i]) + "</option>";
  }
  out += "</select> <button>filter</button></form>\n<p>The newest " + Html::number(static_cast<long long>(p.rows.size())) +
         " rows (at most " + Html::number(f.limit) + "); an id links to the row's image file.</p>\n";
  return out + rows_table(p.rows);
}

// rows_table() keeps the order it is given, so p.rows must already run from the oldest to the
// newest for the sentence on the page to hold.
Html unit_body(const UnitPage& p) {
  const Html serial = Html::text(p.serial);
  return "<h2>Pager " + serial + "</h2>\n<p>Every row of serial number " + serial +
         ", over every station, oldest first.</p>\n" + rows_table(p.rows);
}

// --- Orders ---------------------------------------------------------------------------

namespace {

Html serial_or_dash(const std::string& serial) { return serial.empty() ? Html("-") : unit_link(serial); }

// What the run stepped past, and why: a serial number links to the unit that holds it.
Html skipped_list(const std::vector<OrderSkip>& skipped) {
  // The heading counts every skip, also those beyond the limit of the list below it.
  Html out = "<div class=\"skipped\"><b>skipped " + Html::number(static_cast<long long>(skipped.size())) +
             "</b><ul>\n";
  for (size_t k = 0; k < skipped.size() && k < kSkipsShown; ++k) {
    const OrderSkip& x = skipped[k];
    // The same flag picks the field's name and the link: a skipped capcode gets no link, since
    // unit pages go by serial number.
    out += "<li data-field=\"" + (x.serial ? Html("serial_no") : Html("capcode")) + "\" data-value=\"" +
           Html::text(x.value) + "\" data-row=\"" + Html::number(x.row) + "\">" + Html::text(x.text) +
           (x.serial ? " &middot; " + unit_link(x.value) : Html()) + "</li>\n";
  }
  if (skipped.size() > kSkipsShown)
    out += "<li class=\"more\">and " + Html::number(static_cast<long long>(skipped.size() - kSkipsShown)) +
           " more (order status lists them all)</li>\n";
  return out + "</ul></div>\n";
}

}  // namespace

Html orders_cards(const std::vector<OrderCard>& cards) {
  if (cards.empty()) return "<p>This record holds no work orders.</p>\n";
  Html out;
  for (const OrderCard& o : cards) {
    const Html name = Html::text(o.name);
    const Html state = Html::text(o.state);
    out += "<section class=\"order\" data-order=\"" + name + "\" data-state=\"" + state + "\"><h2>" + name +
           " <small>" + state + (o.locked ? Html(", locked") : Html()) + "</small></h2>\n";
    out += progress_bar(o.done, o.failed, o.goal) + "\n";
    // The run's end says why no pager takes this order any more, so it stands above the figures.
    if (!o.end_cause.empty())
      out += "<p class=\"end\" data-cause=\"" + Html::text(o.end_cause) + "\">" + Html::text(o.end_text) + "</p>\n";
    // The key goes into data-key and stays fixed for whoever reads the page by it, while the label
    // is the visible wording and may differ, as "yield" does from "yield_pct". A quantity of 0
    // shows as "-", whereas 0 in the other counts is printed as a figure.
    const struct {
      Html key, label, value;
    } items[] = {{"quantity", "quantity", o.quantity ? Html::number(o.quantity) : Html("-")},
                 {"goal", "goal", Html::number(o.goal)},
                 {"done", "done", Html::number(o.done)},
                 {"failed", "failed", Html::number(o.failed)},
                 {"reworks", "reworks", Html::number(o.reworks)},
                 {"remaining", "remaining", Html::number(o.remaining)},
                 {"yield_pct", "yield", percent(o.yield_pct)},
                 {"first_pass_yield_pct", "first pass", percent(o.first_pass_pct)},
                 {"last_serial", "last serial", serial_or_dash(o.last_serial)}};
    out += "<div class=\"figures\">";
    for (const auto& it : items) out += "<div>" + it.label + " <b data-key=\"" + it.key + "\">" + it.value + "</b></div>";
    // The conditional needs its own parentheses, since + binds tighter than ?: and would otherwise
    // pull the text before it into the condition. An empty closing time leaves out the whole
    // phrase.
    out += "</div>\n<p>created " + Html::text(o.created) +
           (o.closed.empty() ? Html() : ", closed " + Html::text(o.closed)) + "; image " + Html::text(o.image_path) +
           "</p>\n";
    // The plan is optional; an order without one gets no line at all rather than a row of zeros.
    if (o.plan)
      out += "<p class=\"plan\">plan " + Html::text(o.plan->path) + ": " + Html::number(o.plan->rows) +
             " rows, used " + Html::number(o.plan->used) + ", left " + Html::number(o.plan->left) + ", skipped " +
             Html::number(o.plan->skipped) + "</p>\n";
    if (!o.skipped.empty()) out += skipped_list(o.skipped);
    // An order that no station has worked on yet gets no table, instead of a header with nothing
    // under it.
    if (!o.stations.empty()) {
      out += "<table class=\"stations\"><tr><th>station</th><th>done</th><th>failed</th><th>reworks</th>"
             "<th>yield</th><th>last serial</th></tr>\n";
      for (const OrderStation& st : o.stations) {
        const Html station = Html::text(st.station);
        out += "<tr data-station=\"" + station + "\"><td>" + station + "</td><td class=\"done\">" +
               Html::number(st.done) + "</td><td class=\"failed\">" + Html::number(st.failed) +
               "</td><td class=\"reworks\">" + Html::number(st.reworks) + "</td><td>" + percent(st.yield_pct) +
               "</td><td>" + serial_or_dash(st.last_serial) + "</td></tr>\n";
      }
      out += "</table>\n";
    }
    out += "</section>\n";
  }
  return out;
}

}  // namespace vantiro::cli::web
