// summary.cpp: the figures in SQL, so a long record is summed where it is kept.
#include "record/summary.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

#include "record/guarded.h"
#include "record/ledger.h"
#include "record/orders.h"
#include "record/session.h"
#include "record/views.h"
#include "record/tallies.h"

namespace vantiro::record {

namespace {

// A NULL or a column past the row's end reads as an empty string, so num() below gives 0 for both,
// as it does for text that does not start with a number.
std::string cell(const store::Row& r, size_t c) { return c < r.size() && r[c] ? *r[c] : std::string(); }
long long num(const store::Row& r, size_t c) { return std::atoll(cell(r, c).c_str()); }

constexpr long long kHourMs = 3600000;

// A tallies kind ("write:5:p:m") taken apart.
struct KindOf {
  std::string operation;
  int result = 0;
  bool port_fault = false, maybe_written = false, rework = false;
  bool write() const { return operation == "write"; }
  bool tried() const { return write() && !port_fault && !rework; }  // a pager tried, and no pager made before
};

// "write:5:p:m" splits at its first colon: operation "write", result 5 (atoi stops at the next
// colon), and marks "5:p:m", searched for ":p", ":m" and ":r" in whatever order they stand. A kind
// without a colon is all operation, with result 0 and no marks.
KindOf parse_kind(const std::string& k) {
  KindOf o;
  const size_t colon = k.find(':');
  o.operation = k.substr(0, colon);
  if (colon == std::string::npos) return o;
  o.result = std::atoi(k.c_str() + colon + 1);
  const std::string marks = k.substr(colon + 1);
  o.port_fault = marks.find(":p") != std::string::npos;
  o.maybe_written = marks.find(":m") != std::string::npos;
  o.rework = marks.find(":r") != std::string::npos;
  return o;
}

// Derives the figures that cannot be summed, so it must run once the counts are complete. With 50
// attempts and 45 passes between from and to half an hour apart, the yield is 90 % and the rate 90
// per hour. Without attempts, or with a span of no length, that figure stays as it was, which
// avoids a division by zero.
void finish(Station& s, const std::map<std::string, int>& fails, long long from, long long to) {
  for (const auto& [text, n] : fails) s.fails.emplace_back(text, n);
  // The map hands the texts over in alphabetical order and the sort is stable, so equal counts
  // stay alphabetical and the list does not shift between calls.
  std::stable_sort(s.fails.begin(), s.fails.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (s.attempts) s.yield_pct = 100.0 * s.pass / s.attempts;
  const double hours = (to - from) / 3600000.0;
  if (hours > 0) s.per_hour = s.pass / hours;
}

}  // namespace

// Builds a subquery named src over the half-open period [since_ms, until_ms), a missing bound
// being open. Its values are appended to p, so the caller must add its own placeholders to the
// same p afterwards and run the query with it. Without bounds the running totals answer, with
// hour_ms 0 as they have no hours.
std::string tally_source(std::optional<long long> since_ms, std::optional<long long> until_ms,
                         std::vector<store::Param>& p) {
  const std::string cols = "station, port, \"order\", \"operator\", kind, text, n, first_ms, last_ms, firsts";
  if (!since_ms && !until_ms) return "(SELECT " + cols + ", 0 AS hour_ms FROM tally_totals) src";
  const std::string kCols = cols + ", hour_ms";
  // The whole hours inside [lo, hi) come from the tallies; the rest of the period from its rows.
  const long long lo = since_ms ? *since_ms + (kHourMs - *since_ms % kHourMs) % kHourMs : 0;
  // lo rounds up to a whole hour and hi rounds down. From 10:20 to 13:45, lo is 11:00 and hi
  // 13:00: the tallies give 11:00 to 13:00, and rows give 10:20 to 11:00 and 13:00 to 13:45. The
  // outer modulo in lo keeps a start already on the hour where it is.
  const long long hi = until_ms ? *until_ms - *until_ms % kHourMs : 0;
  // With both bounds set there may be no whole hour between them: 10:20 to 10:40 gives lo 11:00
  // and hi 10:00. Splitting that would read rows outside the period and count others twice, so the
  // whole period is then read from rows in one part.
  const bool whole = (!since_ms || !until_ms || lo < hi);
  // Each call appends its own bounds to p, so the placeholders in its text are numbered by the
  // parts built before it. The rows are grouped under the same whole hours as the tallies, which
  // lets the parts be joined.
  auto rows = [&p, &kCols](std::optional<long long> from, std::optional<long long> to) {
    std::string where = " WHERE 1 = 1";
    if (from) where += " AND at_ms >= " + store::placeholder(p, store::int_param(*from));
    if (to) where += " AND at_ms < " + store::placeholder(p, store::int_param(*to));
    return "SELECT " + kCols + " FROM (" + tally_rows("at_ms - at_ms % 3600000", where) + ") e";
  };
  std::vector<std::string> parts;
  if (!whole) {
    parts.push_back(rows(since_ms, until_ms));
  } else {
    std::string hours = std::string("SELECT ") + kCols + " FROM tallies WHERE 1 = 1";
    if (since_ms) hours += " AND hour_ms >= " + store::placeholder(p, store::int_param(lo));
    if (until_ms) hours += " AND hour_ms < " + store::placeholder(p, store::int_param(hi));
    parts.push_back(hours);
    // A bound that falls on the hour needs no part of its own. The edges meet the tallies exactly,
    // below lo and from hi on, so no row is counted in two parts.
    if (since_ms && *since_ms < lo) parts.push_back(rows(since_ms, lo));
    if (until_ms && hi < *until_ms) parts.push_back(rows(std::max(hi, since_ms.value_or(hi)), until_ms));
  }
  std::string sql;
  // UNION ALL, as a plain UNION would merge equal rows from different parts and lose their counts.
  // One group may thus come back once per part, so callers must SUM n and firsts and take the MIN
  // and MAX of the times.
  for (const std::string& part : parts) sql += (sql.empty() ? "" : " UNION ALL ") + part;
  return "(" + sql + ") src";
}

// Adds to *out without clearing it, so the caller passes an empty Summary; after an error it may
// be partly filled. The period has a start but no end.
Code summarize_with(const Exec& run, const SummaryFilter& f, Summary* out) {
  std::vector<store::Param> p;
  const std::string src = tally_source(f.since_ms, std::nullopt, p);
  std::string where = " WHERE 1 = 1";
  // These placeholders follow those of src in p. The per-order query further down reuses src,
  // where and p together, so nothing may be added to p for one query alone.
  if (!f.order.empty()) where += " AND \"order\" = " + store::placeholder(p, store::text_param(f.order));
  if (!f.operator_name.empty()) where += " AND \"operator\" = " + store::placeholder(p, store::text_param(f.operator_name));
  std::vector<store::Row> rows;
  if (const Code c = run("SELECT station, kind, text, SUM(n), MIN(first_ms), MAX(last_ms) FROM " + src + where +
                             " GROUP BY station, kind, text ORDER BY station",
                         p, &rows);
      c != kOk)
    return c;
  std::map<std::string, Station> stations;
  std::map<std::string, std::map<std::string, int>> fail_by;
  std::map<std::string, std::pair<long long, long long>> spans;
  for (const store::Row& r : rows) {
    const KindOf k = parse_kind(cell(r, 1));
    const int n = static_cast<int>(num(r, 3));
    // Audits are no writes: counted by outcome apart.
    if (k.operation == "audit") {
      // Audits are summed over all stations; a text that audit_kind does not know gives a negative
      // index and is left out.
      if (const int a = audit_kind(cell(r, 2)); a >= 0) out->audits[a] += n;
      continue;
    }
    if (!k.write()) continue;
    // The entry is made before the kind is looked at, so a station with only port faults or
    // reworks is still listed, with no attempts. A write marked as both counts as a port fault
    // only.
    Station& s = stations[cell(r, 0)];
    // A rework writes a pager made before: counted apart, no new unit in the attempts or the yield.
    if (k.port_fault) s.port_faults += n;
    else if (k.rework) s.reworks += n;
    if (!k.tried()) continue;
    s.attempts += n;
    if (k.result == kPass) s.pass += n;
    else fail_by[cell(r, 0)][cell(r, 2)] += n;
    // The first group of tried writes sets the station's span and later ones widen it. Port faults
    // and reworks do not reach this line, so they cannot stretch the hours behind the rate.
    auto [span, fresh] = spans.try_emplace(cell(r, 0), num(r, 4), num(r, 5));
    if (!fresh) span->second = {std::min(span->second.first, num(r, 4)), std::max(span->second.second, num(r, 5))};
  }
  long long first = 0, last = 0;
  std::map<std::string, int> total_fails;
  for (auto& [name, s] : stations) {
    s.station = name;
    out->total.port_faults += s.port_faults;
    out->total.reworks += s.reworks;
    if (s.attempts > 0) {
      const auto [from, to] = spans[name];
      // Zero total attempts marks the first station that has a span, so this test must come before
      // the station's attempts are added below.
      if (out->total.attempts == 0 || from < first) first = from;
      if (out->total.attempts == 0 || to > last) last = to;
      out->total.attempts += s.attempts;
      out->total.pass += s.pass;
      for (const auto& [text, n] : fail_by[name]) total_fails[text] += n;
      finish(s, fail_by[name], from, to);
    }
    // This stores a copy, so it has to follow finish(), or the listed station would lack its
    // yield, rate and failures.
    out->stations.push_back(s);
  }
  // The total's yield comes from the summed counts, not from an average of the stations' yields,
  // and its rate from the earliest to the latest try at any station.
  finish(out->total, total_fails, first, last);

  // An order's serial numbers are its first tries; whether each passed is its first-pass yield.
  std::vector<store::Row> orders;
  if (const Code c = run("SELECT \"order\", kind, SUM(firsts) FROM " + src + where +
                             " AND \"order\" <> '' AND kind LIKE 'write:%' GROUP BY \"order\", kind ORDER BY \"order\"",
                         p, &orders);
      c != kOk)
    return c;
  for (const store::Row& r : orders) {
    const KindOf k = parse_kind(cell(r, 1));
    if (!k.tried()) continue;
    // The query's ORDER BY keeps an order's kinds together, so comparing with the last entry is
    // enough to group them. An order with nothing but port faults and reworks gets no entry.
    if (out->orders.empty() || out->orders.back().order != cell(r, 0)) out->orders.push_back(OrderYield{cell(r, 0)});
    OrderYield& y = out->orders.back();
    y.serials += static_cast<int>(num(r, 2));
    if (k.result == kPass) y.first_pass += static_cast<int>(num(r, 2));
  }
  for (OrderYield& y : out->orders) y.first_pass_pct = y.serials ? 100.0 * y.first_pass / y.serials : 0;

  std::vector<store::Row> maybe;
  // The filter is not applied here: every record marked maybe_written is listed, whatever its age,
  // order or operator.
  if (const Code c = run(std::string("SELECT ") + kColumns + " FROM records WHERE maybe_written = 1 ORDER BY at_ms, id",
                         {}, &maybe);
      c != kOk)
    return c;
  for (const store::Row& r : maybe) out->maybe_written.push_back(entry_of(r));
  return kOk;
}

Code duplicates_with(const Exec& run, std::vector<Duplicate>* out, DuplicateTotals* totals) {
  out->clear();
  *totals = DuplicateTotals{};
  std::vector<store::Row> counts;
  if (const Code c = run("SELECT field, dup_values, dup_rows FROM duplicate_counts", {}, &counts); c != kOk) return c;
  for (const store::Row& r : counts) {
    // A row whose field is not the first guarded kind counts towards the capcodes. The extra is
    // what goes beyond one row per value: 2 values over 5 rows give 3.
    const bool serial = cell(r, 0) == kGuarded[0].kind;
    (serial ? totals->serial_values : totals->capcode_values) += num(r, 1);
    (serial ? totals->serial_extra : totals->capcode_extra) += num(r, 2) - num(r, 1);
  }
  // The limit applies to distinct values, not rows, so a listed value keeps all its record ids.
  // The totals above are not limited and may exceed what is listed.
  for (int k = 0; k < 2; ++k) {
    const Guarded& g = kGuarded[k];
    std::vector<store::Row> rows;
    // Raised as each PASS was stored, and ended by a release of the capcode.
    if (const Code c = run("SELECT value, record_id FROM duplicates WHERE field = $1 AND value IN (SELECT DISTINCT value "
                           "FROM duplicates WHERE field = $1 ORDER BY value LIMIT " +
                               std::to_string(kDuplicatesListed) + ") ORDER BY value, record_id",
                           {store::text_param(g.kind)}, &rows);
        c != kOk)
      return c;
    for (const store::Row& r : rows) {
      // Rows come sorted by value, so a new entry starts where the value or the field changes; the
      // field test separates the last serial number from an equal capcode.
      if (out->empty() || out->back().field != g.kind || out->back().value != cell(r, 0))
        out->push_back(Duplicate{g.kind, cell(r, 0), {}});
      out->back().ids.push_back(num(r, 1));
    }
  }
  return kOk;
}

Code shift_with(const Exec& run, long long from_ms, int hours, std::vector<Hour>* out) {
  out->clear();
  // Every hour gets its entry up front, so one without writes shows as zeros, and the index into
  // out is the hour's distance from the start.
  for (int h = 0; h < hours; ++h) out->push_back(Hour{from_ms + h * kHourMs, 0, 0, 0, 0});
  std::vector<store::Param> p;
  const std::string src = tally_source(from_ms, from_ms + hours * kHourMs, p);
  // Rows cut off mid-hour are bucketed by their tally hour, which is the shift's hour when it starts on one.
  std::string sql = "SELECT hour_ms, kind, SUM(n), SUM(firsts) FROM " + src +
                    " WHERE kind LIKE 'write:%' GROUP BY hour_ms, kind";
  // Tally hours do not line up with a shift that starts at 06:30, so its buckets are built from
  // the rows instead: a write at 07:45 is 75 minutes in, which divides to 1 whole hour and lands
  // in the 07:30 bucket. The first query is dropped, and its parameters must go with it.
  if (from_ms % kHourMs != 0) {
    p.clear();
    // One parameter serves all uses of f, as a numbered placeholder may be repeated in the text.
    const std::string f = store::placeholder(p, store::int_param(from_ms));
    const std::string t = store::placeholder(p, store::int_param(from_ms + hours * kHourMs));
    sql = "SELECT hour_ms, kind, SUM(n), SUM(firsts) FROM (" +
          tally_rows(f + " + ((at_ms - " + f + ") / 3600000) * 3600000",
                     " WHERE operation = 'write' AND at_ms >= " + f + " AND at_ms < " + t) +
          ") src GROUP BY hour_ms, kind";
  }
  std::vector<store::Row> rows;
  if (const Code c = run(sql, p, &rows); c != kOk) return c;
  for (const store::Row& row : rows) {
    const long long h = (num(row, 0) - from_ms) / kHourMs;
    // Division rounds towards zero, so a time less than an hour before the start would also give h
    // = 0; hence the separate test against from_ms.
    if (num(row, 0) < from_ms || h >= hours) continue;
    const KindOf k = parse_kind(cell(row, 1));
    Hour& o = (*out)[static_cast<size_t>(h)];
    o.attempts += static_cast<int>(num(row, 2));
    o.first += static_cast<int>(num(row, 3));
    if (k.result == kPass) {
      o.pass += static_cast<int>(num(row, 2));
      o.first_pass += static_cast<int>(num(row, 3));
    }
  }
  return kOk;
}

Code pareto_with(const Exec& run, std::optional<long long> since_ms, std::optional<long long> until_ms,
                 std::vector<Bar>* by_text, std::vector<Bar>* by_port) {
  by_text->clear();
  by_port->clear();
  std::vector<store::Param> p;
  std::vector<store::Row> rows;
  if (const Code c = run("SELECT text, station, port, kind, SUM(n) FROM " + tally_source(since_ms, until_ms, p) +
                             " WHERE kind LIKE 'write:%' GROUP BY text, station, port, kind",
                         p, &rows);
      c != kOk)
    return c;
  // A port fault is no pager tried; a rework's failure is a failure all the same.
  std::map<std::string, int> texts, ports;
  for (const store::Row& r : rows) {
    const KindOf k = parse_kind(cell(r, 3));
    if (k.port_fault || k.result == kPass) continue;
    texts[cell(r, 0)] += static_cast<int>(num(r, 4));
    // The label joins station and port, so ports of the same name at two stations get separate
    // bars. Each failure counts once in both charts, so their sums agree.
    ports[cell(r, 1) + " " + cell(r, 2)] += static_cast<int>(num(r, 4));
  }
  auto most_first = [](const std::map<std::string, int>& m, std::vector<Bar>* bars) {
    for (const auto& [label, n] : m) bars->push_back(Bar{label, n});
    std::stable_sort(bars->begin(), bars->end(), [](const Bar& a, const Bar& b) { return a.count > b.count; });
  };
  most_first(texts, by_text);
  most_first(ports, by_port);
  return kOk;
}

Code counters_with(const Exec& run, std::vector<Counter>* out) {
  out->clear();
  std::vector<store::Row> rows;
  if (const Code c = run("SELECT station, port, kind, SUM(n) FROM tally_totals WHERE kind LIKE 'write:%' "
                         "GROUP BY station, port, kind",
                         {}, &rows);
      c != kOk)
    return c;
  // The key leaves out the rework and maybe-written marks, so several kinds fall into one counter:
  // 10 of "write:5" and 2 of "write:5:m" give a count of 12 with 2 maybe written. A new entry
  // starts from zero, and the map's order sets the order of the output.
  std::map<std::tuple<std::string, std::string, int, bool>, Counter> by;
  for (const store::Row& r : rows) {
    const KindOf k = parse_kind(cell(r, 2));
    Counter& n = by[{cell(r, 0), cell(r, 1), k.result, k.port_fault}];
    n = Counter{cell(r, 0), cell(r, 1), k.result, k.port_fault, n.count + num(r, 3),
                n.maybe_written + (k.maybe_written ? num(r, 3) : 0)};
  }
  for (auto& [key, n] : by) out->push_back(std::move(n));
  return kOk;
}

// Gives one entry per sink, counting the rows past its cursor. With no sinks at all, waiting rows
// are reported under an empty name, and HAVING drops that entry when the outbox is empty.
Code outbox_with(const Exec& run, long long now, std::vector<OutboxLag>* out) {
  out->clear();
  std::vector<store::Row> rows;
  // The oldest waiting row is the first past the cursor: the sequence follows the queue's time.
  if (const Code c = run(
          "SELECT s.sink, s.tries, (SELECT COUNT(*) FROM outbox WHERE seq > s.through), "
          "(SELECT MIN(queued_ms) FROM outbox WHERE seq > s.through), "
          "(SELECT COUNT(*) FROM outbox_dead d WHERE d.sink = s.sink) FROM outbox_sinks s UNION ALL "
          "SELECT '', 0, COUNT(*), MIN(queued_ms), 0 FROM outbox WHERE NOT EXISTS (SELECT 1 FROM outbox_sinks) "
          "HAVING COUNT(*) > 0 ORDER BY 1",
          {}, &rows);
      c != kOk)
    return c;
  for (const store::Row& r : rows) {
    OutboxLag l;
    l.sink = cell(r, 0);
    l.tries = static_cast<int>(num(r, 1));
    l.waiting = num(r, 2);
    // MIN over no waiting rows is NULL, and the age then keeps its default. A queue time later
    // than now counts as 0 instead of a negative age; 2500 ms become 2.5 s.
    if (r[3]) l.seconds = static_cast<double>(std::max(0LL, now - num(r, 3))) / 1000.0;
    l.dead = num(r, 4);
    out->push_back(std::move(l));
  }
  return kOk;
}

}  // namespace vantiro::record
