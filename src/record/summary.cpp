// summary.cpp: the figures in SQL, so a long record is summed where it is kept.
#include "record/summary.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "record/guarded.h"
#include "record/ledger.h"
#include "record/session.h"

namespace vantiro::record {

namespace {

std::string cell(const store::Row& r, size_t c) { return c < r.size() && r[c] ? *r[c] : std::string(); }
long long num(const store::Row& r, size_t c) { return std::atoll(cell(r, c).c_str()); }

std::string pass_sum() { return "SUM(CASE WHEN result = " + std::to_string(kPass) + " THEN 1 ELSE 0 END)"; }

// The writes the filter keeps, port faults included; its parameters go to p.
std::string writes_where(const SummaryFilter& f, std::vector<store::Param>& p) {
  std::string where = " FROM records WHERE operation = 'write'";
  auto bind = [&p](store::Param v) {
    p.push_back(std::move(v));
    return "$" + std::to_string(p.size());
  };
  if (f.since_ms) where += " AND at_ms >= " + bind(store::int_param(*f.since_ms));
  if (!f.order.empty()) where += " AND \"order\" = " + bind(store::text_param(f.order));
  if (!f.operator_name.empty()) where += " AND \"operator\" = " + bind(store::text_param(f.operator_name));
  return where;
}

void finish(Station& s, const std::map<std::string, int>& fails, long long from, long long to) {
  for (const auto& [text, n] : fails) s.fails.emplace_back(text, n);
  std::stable_sort(s.fails.begin(), s.fails.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (s.attempts) s.yield_pct = 100.0 * s.pass / s.attempts;
  const double hours = (to - from) / 3600000.0;
  if (hours > 0) s.per_hour = s.pass / hours;
}

}  // namespace

Code summarize_with(const Exec& run, const SummaryFilter& f, Summary* out) {
  std::vector<store::Param> p;
  const std::string all = writes_where(f, p);
  // A rework writes a pager made before: counted apart, no new unit in the attempts or the yield.
  const std::string tried = all + " AND port_fault = 0 AND rework_of = 0";
  // Per station in one pass: attempts, PASS, the span from the first start to the last end (of the
  // pagers tried), and the port faults and reworks beside them.
  const std::string is_tried = "port_fault = 0 AND rework_of = 0";
  std::vector<store::Row> rows;
  if (const Code c = run("SELECT station, SUM(CASE WHEN " + is_tried + " THEN 1 ELSE 0 END), SUM(CASE WHEN " +
                             is_tried + " AND result = " + std::to_string(kPass) + " THEN 1 ELSE 0 END), MIN(CASE WHEN " +
                             is_tried + " THEN at_ms END), MAX(CASE WHEN " + is_tried +
                             " THEN at_ms + ms END), SUM(CASE WHEN port_fault = 1 THEN 1 ELSE 0 END), SUM(CASE WHEN "
                             "port_fault = 0 AND rework_of <> 0 THEN 1 ELSE 0 END)" +
                             all + " GROUP BY station ORDER BY station",
                         p, &rows);
      c != kOk)
    return c;
  std::vector<store::Row> fails;
  if (const Code c = run("SELECT station, text, COUNT(*)" + tried + " AND result <> " + std::to_string(kPass) +
                             " GROUP BY station, text ORDER BY station, text",
                         p, &fails);
      c != kOk)
    return c;
  std::map<std::string, std::map<std::string, int>> fail_by;
  for (const store::Row& r : fails) fail_by[cell(r, 0)][cell(r, 1)] += static_cast<int>(num(r, 2));
  std::map<std::string, Station> stations;
  std::map<std::string, std::pair<long long, long long>> spans;
  for (const store::Row& r : rows) {
    Station& s = stations[cell(r, 0)];
    s.attempts = static_cast<int>(num(r, 1));
    s.pass = static_cast<int>(num(r, 2));
    s.port_faults = static_cast<int>(num(r, 5));
    s.reworks = static_cast<int>(num(r, 6));
    spans[cell(r, 0)] = {num(r, 3), num(r, 4)};
  }
  long long first = 0, last = 0;
  std::map<std::string, int> total_fails;
  for (auto& [name, s] : stations) {
    s.station = name;
    out->total.port_faults += s.port_faults;
    out->total.reworks += s.reworks;
    if (s.attempts > 0) {
      const auto [from, to] = spans[name];
      if (out->total.attempts == 0 || from < first) first = from;
      if (out->total.attempts == 0 || to > last) last = to;
      out->total.attempts += s.attempts;
      out->total.pass += s.pass;
      for (const auto& [text, n] : fail_by[name]) total_fails[text] += n;
      finish(s, fail_by[name], from, to);
    }
    out->stations.push_back(s);
  }
  finish(out->total, total_fails, first, last);

  // An order's serial numbers, each counted once, and whether its first write (oldest first) passed.
  // The look for any order row at all goes by the orders' own index: a record of no orders costs nothing.
  std::vector<store::Row> orders, any;
  if (const Code c = run("SELECT 1 FROM records WHERE \"order\" <> '' LIMIT 1", {}, &any); c != kOk) return c;
  if (!any.empty())
    if (const Code c = run("SELECT \"order\", COUNT(*), " + pass_sum() + " FROM (SELECT \"order\", result, ROW_NUMBER() "
                             "OVER (PARTITION BY \"order\", serial_no ORDER BY at_ms, id) AS nth" + tried +
                             " AND \"order\" <> '') firsts WHERE nth = 1 GROUP BY \"order\" ORDER BY \"order\"",
                           p, &orders);
        c != kOk)
      return c;
  for (const store::Row& r : orders) {
    OrderYield y;
    y.order = cell(r, 0);
    y.serials = static_cast<int>(num(r, 1));
    y.first_pass = static_cast<int>(num(r, 2));
    y.first_pass_pct = y.serials ? 100.0 * y.first_pass / y.serials : 0;
    out->orders.push_back(y);
  }

  // Audits are no writes: counted by outcome apart, under the same filter.
  std::vector<store::Param> ap;
  std::string audits = writes_where(f, ap);
  audits.replace(audits.find("'write'"), 7, "'audit'");
  std::vector<store::Row> audited;
  if (const Code c = run("SELECT text, COUNT(*)" + audits + " GROUP BY text", ap, &audited); c != kOk) return c;
  for (const store::Row& r : audited)
    if (const int k = audit_kind(cell(r, 0)); k >= 0) out->audits[k] += static_cast<int>(num(r, 1));

  std::vector<store::Row> maybe;
  if (const Code c = run(std::string("SELECT ") + kColumns + " FROM records WHERE maybe_written = 1 ORDER BY at_ms, id",
                         {}, &maybe);
      c != kOk)
    return c;
  for (const store::Row& r : maybe) out->maybe_written.push_back(entry_of(r));
  return kOk;
}

Code duplicates_with(const Exec& run, std::vector<Duplicate>* out) {
  out->clear();
  for (int k = 0; k < 2; ++k) {
    const Guarded& g = kGuarded[k];
    const std::string col = g.column;
    const std::string pass = " FROM records WHERE " + store::pass_condition() + " AND " + col + " <> ''" + still_held(k);
    std::vector<store::Row> rows;
    if (const Code c = run("SELECT " + col + ", id" + pass + " AND " + col + " IN (SELECT " + col + pass +
                               " GROUP BY " + col + " HAVING COUNT(*) > 1) ORDER BY " + col + ", id",
                           {}, &rows);
        c != kOk)
      return c;
    for (const store::Row& r : rows) {
      const std::string value = cell(r, 0);
      if (out->empty() || out->back().field != g.kind || out->back().value != value)
        out->push_back(Duplicate{g.kind, value, {}});
      out->back().ids.push_back(num(r, 1));
    }
  }
  return kOk;
}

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
    if (r[3]) l.seconds = static_cast<double>(std::max(0LL, now - num(r, 3))) / 1000.0;
    l.dead = num(r, 4);
    out->push_back(std::move(l));
  }
  return kOk;
}

}  // namespace vantiro::record
