// format.cpp: the record's text forms: ISO time, JSON rows and spool lines, CSV
// and the summary table.
//
// Text that reaches a terminal or a spreadsheet (CSV cells, the summary)
// carries no control characters: each becomes '?'. JSON escapes them itself.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "link/transfer.h"
#include "platform/text.h"
#include "record/columns.h"
#include "record/entry_json.h"
#include "record/ledger.h"
#include "record/record.h"

namespace vantiro::record {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using platform::hex_value;
using platform::printable;


// Reads exactly n characters at `at` as an unsigned decimal; a sign, a space or a short string is
// refused. *out is written only on success, so a caller's default survives a failure.
bool digits(const std::string& s, size_t at, int n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = s[at + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// The match is exact and case-sensitive, and the first of equal texts wins. The result is usable
// as an index only after the -1 has been ruled out.
int index_of(const char* const* texts, int n, const std::string& s) {
  for (int i = 0; i < n; ++i)
    if (s == texts[i]) return i;
  return -1;
}

std::string hex_image(const Image& image) { return platform::hex_text(image.data(), image.size()); }

// Each byte is two digits, high half first: "4F" gives 4 * 16 + 15 = 79. A bad digit stops the
// loop with the earlier bytes already stored, so *image is unusable after false.
bool image_from_hex(const std::string& hex, Image* image) {
  if (hex.size() != 256) return false;
  for (size_t i = 0; i < 128; ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*image)[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

namespace {

// The text form's columns, one layout for the head row and every row so they never drift
// apart: a value wider than its column is cut to it (its end kept where the end tells more,
// as a device path's does), except the serial number and capcode, which are shown whole,
// and the text, which ends the line.
struct Column {
  // More than a title: cell() compares this text to find the columns that are never cut, so
  // renaming "serial" or "capcode" here means changing it there too.
  const char* head;
  // In bytes, not characters; 0 means neither cut nor padded.
  int width;
  // `tail` pads on the right as `left` does and differs only in a cut, where it keeps the end of
  // the value.
  enum Align { left, right, tail } align;
};
// The order must match the cells array in text_row; the assertion there compares only the counts,
// so two swapped columns would still compile.
constexpr Column kColumns[] = {
    {"id", 6, Column::right},      {"at", 24, Column::left},      {"station", 12, Column::left},
    {"port", 16, Column::tail},    {"mode", 8, Column::left},     {"op", 9, Column::left},
    {"result", 10, Column::left},  {"serial", 6, Column::left},   {"capcode", 9, Column::left},
    {"order", 10, Column::left},   {"operator", 10, Column::left}, {"ms", 6, Column::right},
    {"text", 0, Column::left},
};

// A cut never splits a UTF-8 sequence.
std::string cell(const std::string& raw, const Column& c) {
  // Cleaned before it is measured, so the width applies to the text that is really printed.
  std::string s = printable(raw);
  const size_t w = static_cast<size_t>(c.width);
  if (c.width == 0) return s;
  const bool whole = c.head == std::string("serial") || c.head == std::string("capcode");
  if (s.size() > w && !whole) {
    if (c.align == Column::tail) {
      // Leaves one byte for the "~": a 20-byte port in the 16-wide column starts at 20 - 15 = 5
      // and keeps its last 15 bytes. Moving forward past continuation bytes can only shorten the
      // result, and the padding below makes up for it.
      size_t from = s.size() - (w - 1);
      while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
      s = "~" + s.substr(from);
    } else {
      // s[to] is the first byte to be dropped. While it is a continuation byte its sequence began
      // earlier, so the cut moves back to that sequence's first byte and drops it entirely.
      size_t to = w - 1;
      while (to > 0 && (static_cast<unsigned char>(s[to]) & 0xC0) == 0x80) --to;
      s = s.substr(0, to) + "~";
    }
  }
  // An uncut serial number or capcode may be wider than its column; returning here also keeps w -
  // s.size() below from wrapping round.
  if (s.size() >= w) return s;
  return c.align == Column::right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

// cells must point to one string per entry of kColumns, since the length isn't passed.
std::string text_line(const std::string* cells) {
  std::string out;
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    // Two spaces set off the id and the closing text, one space separates the rest.
    if (i) out += i == 1 || i == std::size(kColumns) - 1 ? "  " : " ";
    out += cell(cells[i], kColumns[i]);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "\n";
}

std::string text_row(const Entry& e) {
  // The new row kinds say what they stand for after the text, so every column before stays where it was.
  std::string extra;
  // Zero means no such row. With text "done" and rework_of 12 the last cell reads "done  rework of
  // row 12".
  if (e.rework_of) extra += "  rework of row " + std::to_string(e.rework_of);
  if (e.released_for) extra += "  for row " + std::to_string(e.released_for);
  if (!e.note.empty()) extra += "  " + e.note;
  const auto or_dash = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
  const std::string cells[] = {
      std::to_string(e.id),         iso_utc(e.at_ms),          e.station,
      e.port,                       mode_text[static_cast<int>(e.mode)], operation_text[static_cast<int>(e.operation)],
      verdict_text(e),              or_dash(e.serial_no),      or_dash(e.capcodes[0]),
      or_dash(e.run.order),         or_dash(e.run.operator_name), std::to_string(e.ms),
      e.text + extra,
  };
  static_assert(std::size(cells) == std::size(kColumns), "one cell per column");
  return text_line(cells);
}

// Head, rows, then tail, all from one writer: the JSON brackets and commas depend on the count it
// keeps between calls.
std::string all_of(Form form, const std::vector<Entry>& rows) {
  RowWriter w{form};
  std::string out = w.head();
  for (const Entry& e : rows) out += w.row(e);
  return out + w.tail();
}

}  // namespace

// The order of the tests matters: a write that met a port fault has to be named as such before its
// result is looked at, or it would read as the pager's FAIL.
const char* verdict_text(const Entry& e) {
  if (e.port_fault) return "port fault";
  // A release or a retire is a record of the line's, not a transfer: its kind says it all.
  if (e.operation == Operation::release || e.operation == Operation::retire) return "-";
  // Success has a different code by operation: kPass for a write or a calibration, link::kReadEnd
  // for the operations that reach the last line.
  if (e.operation == Operation::write || e.operation == Operation::calibrate) return e.result == kPass ? "PASS" : "FAIL";
  return e.result == link::kReadEnd ? "OK" : "FAIL";
}

// The titles go through the same text_line as the rows, which gives them the same widths and gaps.
std::string text_head() {
  std::string cells[std::size(kColumns)];
  for (size_t i = 0; i < std::size(kColumns); ++i) cells[i] = kColumns[i].head;
  return text_line(cells);
}

// Text gets no head here; text_head() supplies it separately. JSON's opening bracket is left to
// the first row, so that tail() can still write a plain "[]" when there was none.
std::string RowWriter::head() const {
  if (form != Form::csv && form != Form::tsv) return "";
  return csv_head(form == Form::tsv);
}

std::string RowWriter::row(const Entry& e) {
  // n is the count before this row, so 0 marks the first one.
  const long long n = rows++;
  switch (form) {
    // The separator goes before an element, never after, as the writer can't know which row is the
    // last. Two rows come out as "[\n" A ",\n" B, and tail() adds "\n]\n".
    case Form::json: return (n == 0 ? "[\n" : ",\n") + json_element(e);
    case Form::csv: return csv_row(e, false);
    case Form::tsv: return csv_row(e, true);
    case Form::text: break;
  }
  return text_row(e);
}

// Call it once, after the last row. With no rows the bracket was never opened, so the whole array
// is written here.
std::string RowWriter::tail() const {
  if (form != Form::json) return "";
  return rows == 0 ? "[]\n" : "\n]\n";
}

std::string to_json(const std::vector<Entry>& rows) { return all_of(Form::json, rows); }
std::string to_csv(const std::vector<Entry>& rows) { return all_of(Form::csv, rows); }
std::string to_text(const std::vector<Entry>& rows) { return all_of(Form::text, rows); }

std::string summary_text(const Summary& s) {
  std::string out;
  char line[256];
  // Shared by the stations and the total, hence the separate name. It writes through the outer
  // `line` and `out`, and each printable() temporary lives just long enough for its snprintf.
  auto station_rows = [&](const Station& st, const char* name) {
    std::snprintf(line, sizeof line, "%-24s %8d %8d %7.1f%% %10.1f\n", printable(name).c_str(), st.attempts, st.pass,
                  st.yield_pct, st.per_hour);
    out += line;
    if (st.port_faults > 0) {
      std::snprintf(line, sizeof line, "  port faults (no pager's FAIL) %11d\n", st.port_faults);
      out += line;
    }
    if (st.reworks > 0) {
      std::snprintf(line, sizeof line, "  reworks (no new unit) %19d\n", st.reworks);
      out += line;
    }
    for (const auto& [text, n] : st.fails) {
      std::snprintf(line, sizeof line, "  FAIL %-32s %8d\n", printable(text).c_str(), n);
      out += line;
    }
  };
  std::snprintf(line, sizeof line, "%-24s %8s %8s %8s %10s\n", "station", "attempts", "PASS", "yield", "pagers/h");
  out += line;
  for (const Station& st : s.stations) station_rows(st, st.station.c_str());
  station_rows(s.total, "total");
  for (const OrderYield& y : s.orders) {
    std::snprintf(line, sizeof line, "order %-18s first pass %d of %d serials, %.1f%%\n", printable(y.order).c_str(),
                  y.first_pass, y.serials, y.first_pass_pct);
    out += line;
  }
  if (!s.duplicates.empty()) out += "Duplicates among PASS rows:\n";
  for (const Duplicate& d : s.duplicates) {
    out += "  " + d.field + " " + printable(d.value) + ": ids";
    for (long long id : d.ids) {
      out += ' ';
      out += std::to_string(id);
    }
    out += '\n';
  }
  const DuplicateTotals& n = s.duplicate_totals;
  // The list may hold fewer duplicates than were counted: 30 serial and 5 capcode values with 20
  // listed give "and 15 more". The cast keeps the subtraction signed, so a negative difference
  // prints nothing.
  if (const long long more = n.serial_values + n.capcode_values - static_cast<long long>(s.duplicates.size()); more > 0)
    out += "  and " + std::to_string(more) + " more\n";
  if (!s.maybe_written.empty()) out += "Maybe written (failed once the data had gone out; identity spent):\n";
  for (const Entry& e : s.maybe_written) {
    std::snprintf(line, sizeof line, "  id %lld  %s  %s %s  serial %s  capcode %s  %s\n", e.id, iso_utc(e.at_ms).c_str(),
                  printable(e.station).c_str(), printable(e.port).c_str(), printable(e.serial_no).c_str(),
                  printable(e.capcodes[0]).c_str(), printable(e.text).c_str());
    out += line;
  }
  // Only audits that occurred are named, joined by commas; if all counts are zero the line is left
  // out.
  std::string audited;
  for (int k = 0; k < kAudits; ++k)
    if (s.audits[k]) audited += (audited.empty() ? "" : ", ") + std::to_string(s.audits[k]) + " " + audit_name[k];
  if (!audited.empty()) out += "Audits: " + audited + "\n";
  for (const OutboxLag& l : s.outbox) {
    std::snprintf(line, sizeof line, "Outbox %s: %lld waiting, the oldest %.1f s; %lld dead\n",
                  l.sink.empty() ? "(no receiver yet)" : printable(l.sink).c_str(), l.waiting, l.seconds, l.dead);
    out += line;
  }
  if (s.spooled > 0) out += "Waiting in the spool: " + std::to_string(s.spooled) + "\n";
  if (s.spool_bad > 0) out += "Unreadable spool lines: " + std::to_string(s.spool_bad) + " (in " + printable(s.bad_file) + ")\n";
  return out;
}

// Unlike the text summary, zero counts and empty lists are written too, so a reader finds the same
// keys every time.
std::string summary_json(const Summary& s) {
  auto station = [](const Station& st) {
    // ordered_json keeps the keys in the order they are assigned below; plain json would sort
    // them.
    ordered_json j;
    j["station"] = st.station;
    j["attempts"] = st.attempts;
    j["pass"] = st.pass;
    j["fail"] = st.attempts - st.pass;
    j["port_faults"] = st.port_faults;
    j["reworks"] = st.reworks;
    // Starts as an explicit array, because a default value with nothing pushed would be written as
    // null instead of []. The lists below do the same.
    ordered_json fails = ordered_json::array();
    for (const auto& [text, n] : st.fails) fails.push_back({{"text", text}, {"count", n}});
    j["fails"] = fails;
    j["yield_pct"] = st.yield_pct;
    j["per_hour"] = st.per_hour;
    return j;
  };
  ordered_json j;
  ordered_json stations = ordered_json::array();
  for (const Station& st : s.stations) stations.push_back(station(st));
  j["stations"] = stations;
  j["total"] = station(s.total);
  ordered_json orders = ordered_json::array();
  for (const OrderYield& y : s.orders)
    orders.push_back({{"order", y.order}, {"serials", y.serials}, {"first_pass", y.first_pass},
                      {"first_pass_yield_pct", y.first_pass_pct}});
  j["orders"] = orders;
  ordered_json dups = ordered_json::array();
  for (const Duplicate& d : s.duplicates) dups.push_back({{"field", d.field}, {"value", d.value}, {"ids", d.ids}});
  j["duplicates"] = dups;
  const DuplicateTotals& n = s.duplicate_totals;
  // Totals over all duplicate values, which can exceed the entries listed under "duplicates".
  j["duplicate_counts"] = {{"serial_no", {{"values", n.serial_values}, {"extra_rows", n.serial_extra}}},
                           {"capcode", {{"values", n.capcode_values}, {"extra_rows", n.capcode_extra}}}};
  ordered_json maybe = ordered_json::array();
  for (const Entry& e : s.maybe_written)
    maybe.push_back({{"id", e.id}, {"at", iso_utc(e.at_ms)}, {"station", e.station}, {"port", e.port},
                     {"serial_no", e.serial_no}, {"capcode", e.capcodes[0]}, {"result", e.result}, {"text", e.text}});
  j["maybe_written"] = maybe;
  ordered_json audits = ordered_json::object();
  for (int k = 0; k < kAudits; ++k) audits[audit_name[k]] = s.audits[k];
  j["audits"] = audits;
  ordered_json outbox = ordered_json::array();
  for (const OutboxLag& l : s.outbox)
    outbox.push_back({{"sink", l.sink}, {"waiting", l.waiting}, {"lag_seconds", l.seconds}, {"dead", l.dead},
                      {"tries", l.tries}});
  j["outbox"] = outbox;
  j["spooled"] = s.spooled;
  j["spool_bad"] = s.spool_bad;
  // Where the unreadable lines went matters only when there are some.
  j["bad_file"] = s.spool_bad > 0 ? s.bad_file : "";
  // One line without indentation. With the `replace` handler, invalid UTF-8 in a stored text
  // becomes the replacement character; the default handler would throw and lose the whole summary.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string iso_utc(long long ms) {
  long long secs = ms / 1000;
  long long frac = ms % 1000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives secs 0 and
  // frac -1, which become -1 and 999, printed as 1969-12-31T23:59:59.999Z.
  if (frac < 0) {
    frac += 1000;
    secs -= 1;
  }
  const time_t t = static_cast<time_t>(secs);
  tm u{};
  gmtime_r(&t, &u);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                u.tm_hour, u.tm_min, u.tm_sec, static_cast<int>(frac));
  return buf;
}

// Accepts a date alone, or with hours and minutes, then optional seconds, fraction and zone.
// Omitted time parts are zero and an omitted zone means UTC. *ms is written only on success.
bool parse_iso(const std::string& s, long long* ms) {
  tm u{};
  int y, mo, d, h = 0, mi = 0, sec = 0, frac = 0;
  // The length test has to come before s[4] and s[7] are read.
  if (!digits(s, 0, 4, &y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, &mo) || s[7] != '-' ||
      !digits(s, 8, 2, &d))
    return false;
  size_t at = 10;
  if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
    // From the separator at 10, hours are at 11, the colon at 13 and minutes at 14, so the next
    // part starts at 16.
    if (!digits(s, at + 1, 2, &h) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, &mi)) return false;
    at += 6;
    if (at < s.size() && s[at] == ':') {
      if (!digits(s, at + 1, 2, &sec)) return false;
      at += 3;
      if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
        ++at;
        // The scale falls 100, 10, 1, 0: ".5" gives 500 and ".123456" gives 123, later digits
        // being consumed but adding nothing. n exists to refuse a point with no digit after it.
        int scale = 100, n = 0;
        for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n) {
          frac += (s[at] - '0') * scale;
          scale /= 10;
        }
        if (n == 0) return false;
      }
    }
  }
  int offset_min = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om = 0;
    if (!digits(s, at + 1, 2, &oh)) return false;
    // The colon is optional and so are the minutes: "+02", "+0200" and "+02:00" all mean 120
    // minutes.
    size_t next = at + 3;
    if (next < s.size() && s[next] == ':') ++next;
    if (next < s.size() && !digits(s, next, 2, &om)) return false;
    if (next < s.size()) next += 2;
    // The sign covers hours and minutes together: "-03:30" is -210. The offset is subtracted at
    // the end, so 12:00+02:00 is stored as 10:00 UTC.
    offset_min = (s[at] == '-' ? -1 : 1) * (oh * 60 + om);
    at = next;
  }
  // Anything left over makes the whole text invalid, instead of being ignored.
  if (at != s.size()) return false;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
  u.tm_year = y - 1900;
  u.tm_mon = mo - 1;
  u.tm_mday = d;
  u.tm_hour = h;
  u.tm_min = mi;
  u.tm_sec = sec;
  // timegm reads the fields as UTC; mktime would apply the machine's own time zone.
  const time_t t = timegm(&u);
  *ms = (static_cast<long long>(t) - offset_min * 60LL) * 1000 + frac;
  return true;
}

}  // namespace vantiro::record
