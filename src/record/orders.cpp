// orders.cpp: the orders table and the counts of an order's rows.
//
// An order's counts are read from the running tallies, kept in the transaction
// of each row: two stations that store a PASS at the same moment both see the
// other's at their next look, and a look costs the order's tallies, not its rows.
#include "record/orders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "capcode/capcode.h"
#include "platform/text.h"
#include "record/guarded.h"
#include "record/plans.h"
#include "record/session.h"
#include "record/store.h"
#include "record/summary.h"

namespace vantiro::record {

namespace {

using store::Row;

}  // namespace

const char kOrderListSql[] = "SELECT name, json, created_ms, closed, closed_ms FROM orders ORDER BY created_ms, name";

// Reads cells by position without checking the row's size, so the query must give all five
// columns. A NULL cell becomes an empty text or 0, as closed_ms does for an order still open.
OrderRow order_from_cells(const Row& r) {
  OrderRow o;
  o.name = r[0].value_or("");
  o.json = r[1].value_or("");
  o.created_ms = std::atoll(r[2].value_or("0").c_str());
  o.closed = std::atoi(r[3].value_or("0").c_str()) != 0;
  o.closed_ms = std::atoll(r[4].value_or("0").c_str());
  return o;
}

namespace {

// The same columns as kOrderListSql but without its ORDER BY, so that find_order can append a
// WHERE.
constexpr const char* kOrderColumns = "SELECT name, json, created_ms, closed, closed_ms FROM orders";

// Opens the call; a query of a SQLite record that does not exist yet makes no
// file and reads as when_absent.
Code entered(bool query, Code when_absent, const std::function<Code()>& fn) {
  bool absent = false;
  // Only a query hands enter the absent flag. For a write it stays false, so enter's own code goes
  // back to the caller and when_absent has no effect.
  if (const Code c = enter(query ? &absent : nullptr); c != kOk) return absent ? when_absent : c;
  return fn();
}

// The table of the PIN hashes: on PostgreSQL in the schema the migration made beside the record's own.
bool pins_table(std::string* table) {
  if (!mod.conn->postgres()) {
    *table = "order_pins";
    return true;
  }
  // The schema's own table when the migration could make no schema; the server quotes the name.
  std::vector<Row> rows;
  if (!run("SELECT COALESCE(to_regclass(quote_ident(current_schema() || '_supervisor') || '.order_pins')::text, "
           "'order_pins')",
           {}, &rows) ||
      rows.empty() || !rows[0][0])
    return false;
  *table = *rows[0][0];
  return true;
}

// 9 done and 1 failed give 90. With no writes at all the yield is 0, which avoids a division by
// zero.
void finish(OrderTally* t) {
  const int tried = t->done + t->failed;
  t->yield_pct = tried ? 100.0 * t->done / tried : 0;
}

}  // namespace

Code register_order(const OrderRow& o, const std::vector<PlanRow>& plan, const std::string& pin_hash) {
  return entered(false, kOk, [&] {
    Transaction tx;
    if (!tx.ok()) return kUnreachable;
    std::vector<Row> rows;
    if (!run("INSERT INTO orders (name, json, created_ms, closed) VALUES ($1, $2, $3, 0) "
                      "ON CONFLICT (name) DO NOTHING RETURNING name",
                      {store::text_param(o.name), store::text_param(o.json), store::int_param(o.created_ms)}, &rows))
      return kUnreachable;
    if (rows.empty()) return kTaken;
    if (!store_plan(o.name, plan)) return kUnreachable;
    // A hash left by an order of the same name that is gone is no PIN of this one.
    std::string pins;
    if (!pins_table(&pins) || !run("DELETE FROM " + pins + " WHERE name = $1", {store::text_param(o.name)}) ||
        (!pin_hash.empty() && !run("INSERT INTO " + pins + " (name, hash) VALUES ($1, $2)",
                                   {store::text_param(o.name), store::text_param(pin_hash)})))
      return kUnreachable;
    return tx.commit() ? kOk : kUnreachable;
  });
}

Code order_pin(const std::string& name, std::string* hash) {
  hash->clear();
  return entered(true, kNotFound, [&] {
    std::vector<Row> rows;
    std::string pins;
    if (!pins_table(&pins) || !run("SELECT hash FROM " + pins + " WHERE name = $1", {store::text_param(name)}, &rows))
      return kUnreachable;
    if (rows.empty() || !rows[0][0]) return kNotFound;
    *hash = *rows[0][0];
    return kOk;
  });
}

Code update_order(const std::string& name, const std::string& was, const std::string& json,
                  const std::vector<OrderChange>& changes) {
  return entered(false, kOk, [&] {
    // The audit lines commit with the change or not at all.
    Transaction tx;
    if (!tx.ok()) return kUnreachable;
    // One statement compares and swaps, so of two edits from the same registration one wins.
    std::vector<Row> rows;
    if (!run("UPDATE orders SET json = $2 WHERE name = $1 AND closed = 0 AND json = $3 RETURNING name",
             {store::text_param(name), store::text_param(json), store::text_param(was)}, &rows))
      return kUnreachable;
    if (rows.empty()) {
      if (!run("SELECT name FROM orders WHERE name = $1 AND closed = 0", {store::text_param(name)}, &rows))
        return kUnreachable;
      return rows.empty() ? kNotFound : kTaken;
    }
    const long long at = now_ms();
    const std::string station = station_name();
    for (const OrderChange& c : changes)
      if (!run("INSERT INTO order_changes (name, at_ms, station, operator, setting, old_value, new_value) "
               "VALUES ($1, $2, $3, $4, $5, $6, $7)",
               {store::text_param(name), store::int_param(at), store::text_param(station),
                store::text_param(c.operator_name), store::text_param(c.setting), store::text_param(c.was),
                store::text_param(c.now)}))
        return kUnreachable;
    return tx.commit() ? kOk : kUnreachable;
  });
}

Code order_changes(const std::string& name, std::vector<OrderChange>* out) {
  out->clear();
  return entered(true, kOk, [&] {
    std::vector<Row> rows;
    if (!run("SELECT setting, old_value, new_value, operator, station, at_ms FROM order_changes WHERE name = $1 "
             "ORDER BY id",
             {store::text_param(name)}, &rows))
      return kUnreachable;
    for (const Row& r : rows)
      out->push_back({r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), r[3].value_or(""), r[4].value_or(""),
                      std::atoll(r[5].value_or("0").c_str())});
    return kOk;
  });
}

Code close_order(const std::string& name) {
  return entered(false, kOk, [&] {
    std::vector<Row> rows;
    // The CASE keeps the first closing time when an order is closed again. The WHERE still matches
    // that row, so a repeated close returns it and ends as kOk.
    if (!run("UPDATE orders SET closed = 1, closed_ms = CASE WHEN closed = 0 THEN $2 ELSE closed_ms END "
                      "WHERE name = $1 RETURNING name",
                      {store::text_param(name), store::int_param(now_ms())}, &rows))
      return kUnreachable;
    return rows.empty() ? kNotFound : kOk;
  });
}

Code find_order(const std::string& name, OrderRow* out) {
  return entered(true, kNotFound, [&] {
    std::vector<Row> rows;
    if (!run(std::string(kOrderColumns) + " WHERE name = $1", {store::text_param(name)}, &rows))
      return kUnreachable;
    if (rows.empty()) return kNotFound;
    *out = order_from_cells(rows[0]);
    return kOk;
  });
}

Code list_orders(std::vector<OrderRow>* out) {
  // Cleared before the record is opened, so a failed call or an absent record leaves an empty
  // list, not the caller's old rows.
  out->clear();
  return entered(true, kOk, [&] {
    std::vector<Row> rows;
    if (!run(kOrderListSql, {}, &rows)) return kUnreachable;
    for (const Row& r : rows) out->push_back(order_from_cells(r));
    return kOk;
  });
}

Code order_passes(const std::string& name, int* out) {
  *out = 0;
  return entered(true, kOk, [&] {
    std::vector<Row> rows;
    // A rework is no new unit of the order.
    if (!run("SELECT COALESCE(SUM(n), 0) FROM tally_totals WHERE \"order\" = $1 AND kind IN ('write:" +
                 std::to_string(kPass) + "', 'write:" + std::to_string(kPass) + ":m')",
             {store::text_param(name)}, &rows))
      return kUnreachable;
    if (!rows.empty() && rows[0][0]) *out = std::atoi(rows[0][0]->c_str());
    return kOk;
  });
}

Code order_counts(const std::string& name, OrderCounts* out) {
  *out = OrderCounts{};
  return entered(true, kOk, [&] {
    return order_counts_with(run_exec, name, out);
  });
}

namespace {

// The orders one statement asks about at most: each costs a few parameters, well inside both stores' limits.
constexpr size_t kOrdersPerStatement = 64;
// The newest PASS rows of an order read to name its stations at work; one that stopped long ago is
// looked for on its own.
constexpr int kNewest = 16;

// "$n, $n+1, ..." for the names, their parameters added to p.
std::string name_list(const std::vector<const std::string*>& names, std::vector<store::Param>& p) {
  std::string out;
  for (const std::string* n : names) {
    p.push_back(store::text_param(*n));
    out += (out.empty() ? "$" : ", $") + std::to_string(p.size());
  }
  return out;
}

// One order's tally rows ("order", station, kind, n, firsts) into its totals and its stations.
void count_tallies(const std::vector<const Row*>& rows, std::map<std::string, OrderTally>* by_station, OrderCounts* out) {
  for (const Row* row : rows) {
    const Row& r = *row;
    const std::string kind = r[2].value_or("");
    const int n = std::atoi(r[3].value_or("0").c_str());
    const int firsts = std::atoi(r[4].value_or("0").c_str());
    OrderTally* both[] = {&(*by_station)[r[1].value_or("")], &out->total};
    // A rework writes a pager made before: no new unit, no attempt of the yield, counted apart.
    if (kind.find(":r") != std::string::npos) {
      for (OrderTally* t : both) t->reworks += n;
      continue;
    }
    const bool pass = std::atoi(kind.c_str() + 6) == kPass && kind.find(":p") == std::string::npos;
    for (OrderTally* t : both) (pass ? t->done : t->failed) += n;
    out->serials_tried += firsts;
    if (pass) out->first_pass += firsts;
  }
}

std::string newest_pass_sql() {
  return "SELECT station, serial_no, at_ms, id FROM records WHERE \"order\" = $1 AND rework_of = 0 AND " +
         store::pass_condition();
}

// The spent rows holding [first, last] of serial numbers (serial) or slot-0 capcodes, as one or more
// SELECTs of head (the columns, kColumns last) joined by UNION ALL; their parameters go to p. "" when
// the range holds no value a row could have.
std::string holder_selects(const std::string& head, bool serial, long long first, long long last,
                           std::vector<store::Param>& p) {
  std::string sql;
  auto next = [&p](std::string v) {
    p.push_back(store::text_param(std::move(v)));
    return "$" + std::to_string(p.size());
  };
  if (serial) {
    // Serial numbers are five digits, so their text orders as their value. A rework's row holds its pager's
    // serial number too; the oldest holder is kept by the caller.
    const std::string lo = next(platform::five_digits(first)), hi = next(platform::five_digits(last));
    return head + " FROM records WHERE " + store::spent_condition() + " AND serial_no >= " + lo +
           " AND serial_no <= " + hi;
  }
  // A capcode's text is seven digits when short and nine when long (capcode_text), so within each width
  // the text orders as the value: each width's part of the range is a range of the PASS rows' and the
  // maybe-written rows' partial indexes, where a CAST would read every spent row. A rework's row holds a
  // capcode too: a reassigned pager's new one has no other holder.
  const struct { long long lo, hi; const char* format; } widths[] = {
      {std::max(first, 0LL), std::min(last, static_cast<long long>(capcode::kShortMax)), "%07lld"},
      {std::max(first, static_cast<long long>(capcode::kShortMax) + 1), last, "%09lld"}};
  for (const auto& w : widths) {
    if (w.lo > w.hi) continue;
    char lo[24], hi[24];
    std::snprintf(lo, sizeof lo, w.format, w.lo);
    std::snprintf(hi, sizeof hi, w.format, w.hi);
    for (const std::string& kind : {store::pass_condition(), std::string("maybe_written = 1")}) {
      const std::string n = next(lo), m = next(hi);
      sql += std::string(sql.empty() ? "" : " UNION ALL ") + head + " FROM records WHERE " + kind + " AND cap0 >= " +
             n + " AND cap0 <= " + m + " AND LENGTH(cap0) = " + std::to_string(std::strlen(lo)) + not_released(1);
    }
  }
  return sql;
}

// Rows of one range, oldest first, as range_holders gives them: the oldest of each value, by value.
void keep_holders(bool serial, std::vector<Entry>&& rows, std::vector<Entry>* out) {
  std::stable_sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  std::set<std::string> seen;
  for (Entry& e : rows)
    if (seen.insert(serial ? e.serial_no : e.capcodes[0]).second) out->push_back(std::move(e));
  std::sort(out->begin(), out->end(), [serial](const Entry& a, const Entry& b) {
    return serial ? a.serial_no < b.serial_no : std::atoll(a.capcodes[0].c_str()) < std::atoll(b.capcodes[0].c_str());
  });
}

// Orders [from, to) of asks: their tallies, their newest PASS rows and their ranges' holders, each in one
// statement for them all.
Code figures_of(const Exec& run, const std::vector<OrderAsk>& asks, size_t from, size_t to,
                std::vector<OrderFigures>* out) {
  std::map<std::string, std::vector<size_t>> index;  // by name: a name asked twice gets the figures twice
  std::vector<const std::string*> names;
  for (size_t i = from; i < to; ++i) {
    auto& at = index[asks[i].name];
    if (at.empty()) names.push_back(&asks[i].name);
    at.push_back(i);
  }
  std::vector<store::Param> p;
  std::vector<Row> rows;
  // A port fault is a failed write of the order all the same.
  if (const Code c = run("SELECT \"order\", station, kind, SUM(n), SUM(firsts) FROM tally_totals WHERE \"order\" IN (" +
                             name_list(names, p) +
                             ") AND kind LIKE 'write:%' GROUP BY \"order\", station, kind ORDER BY \"order\", station",
                         p, &rows);
      c != kOk)
    return c;
  std::map<std::string, std::vector<const Row*>> tallies;
  for (const Row& r : rows) tallies[r[0].value_or("")].push_back(&r);
  std::vector<std::map<std::string, OrderTally>> by_station(to - from);
  for (const auto& [name, at] : index)
    for (size_t i : at) count_tallies(tallies[name], &by_station[i - from], &(*out)[i].counts);
  // The newest PASS rows of each order that has one, newest first.
  std::string newest;
  p.clear();
  std::vector<size_t> asked;  // by the tag of each SELECT
  for (const std::string* name : names) {
    const size_t i = index[*name].front();
    if ((*out)[i].counts.total.done == 0) continue;
    p.push_back(store::text_param(*name));
    std::string one = newest_pass_sql();
    one.replace(one.find("$1"), 2, "$" + std::to_string(p.size()));
    newest += std::string(newest.empty() ? "" : " UNION ALL ") + "SELECT " + std::to_string(asked.size()) +
              " AS ask, station, serial_no, at_ms, id FROM (" + one + " ORDER BY at_ms DESC, id DESC LIMIT " +
              std::to_string(kNewest) + ") AS newest" + std::to_string(asked.size());
    asked.push_back(i);
  }
  std::vector<Row> newest_rows;  // a station's executor adds to the rows it is given
  if (!newest.empty()) {
    if (const Code c = run(newest, p, &newest_rows); c != kOk) return c;
    std::vector<std::vector<const Row*>> of(asked.size());
    for (const Row& r : newest_rows) {
      const size_t k = static_cast<size_t>(std::atoll(r[0].value_or("0").c_str()));
      if (k < of.size()) of[k].push_back(&r);
    }
    for (size_t k = 0; k < asked.size(); ++k) {
      std::sort(of[k].begin(), of[k].end(), [](const Row* a, const Row* b) {
        const long long ta = std::atoll(a->at(3).value_or("0").c_str()), tb = std::atoll(b->at(3).value_or("0").c_str());
        if (ta != tb) return ta > tb;
        return std::atoll(a->at(4).value_or("0").c_str()) > std::atoll(b->at(4).value_or("0").c_str());
      });
      for (size_t i : index[asks[asked[k]].name]) {
        OrderCounts& n = (*out)[i].counts;
        if (!of[k].empty()) n.total.last_serial = of[k][0]->at(2).value_or("");
        for (const Row* r : of[k]) {
          OrderTally& t = by_station[i - from][r->at(1).value_or("")];
          if (t.last_serial.empty()) t.last_serial = r->at(2).value_or("");
        }
      }
    }
  }
  for (size_t i = from; i < to; ++i) {
    OrderCounts& n = (*out)[i].counts;
    for (auto& [station, t] : by_station[i - from]) {
      t.station = station;
      if (t.done > 0 && t.last_serial.empty()) {
        std::vector<Row> got;
        if (const Code c = run(newest_pass_sql() + " AND station = $2 ORDER BY at_ms DESC, id DESC LIMIT 1",
                               {store::text_param(asks[i].name), store::text_param(station)}, &got);
            c != kOk)
          return c;
        if (!got.empty()) t.last_serial = got[0][1].value_or("");
      }
      finish(&t);
      n.stations.push_back(t);
    }
    finish(&n.total);
    if (n.serials_tried) n.first_pass_pct = 100.0 * n.first_pass / n.serials_tried;
  }
  // The holders of every range, each SELECT tagged with its order and field.
  std::string held;
  p.clear();
  for (size_t i = from; i < to; ++i) {
    for (int f = 0; f < 2; ++f) {
      const OrderAsk& a = asks[i];
      const long long first = f == 0 ? a.serial_first : a.capcode_first, last = f == 0 ? a.serial_last : a.capcode_last;
      if (first > last) continue;
      const std::string part =
          holder_selects("SELECT " + std::to_string(2 * (i - from) + f) + " AS ask, " + kColumns, f == 0, first, last, p);
      if (!part.empty()) held += (held.empty() ? "" : " UNION ALL ") + part;
    }
  }
  if (held.empty()) return kOk;
  std::vector<Row> holders;
  if (const Code c = run(held, p, &holders); c != kOk) return c;
  std::vector<std::vector<Entry>> of(2 * (to - from));
  for (const Row& r : holders) {
    const size_t k = static_cast<size_t>(std::atoll(r[0].value_or("0").c_str()));
    if (k < of.size()) of[k].push_back(entry_of(Row(r.begin() + 1, r.end())));
  }
  for (size_t k = 0; k < of.size(); ++k) keep_holders(k % 2 == 0, std::move(of[k]), &(*out)[from + k / 2].held[k % 2]);
  return kOk;
}

}  // namespace

Code order_figures_with(const Exec& run, const std::vector<OrderAsk>& asks, std::vector<OrderFigures>* out) {
  out->assign(asks.size(), OrderFigures{});
  for (size_t from = 0; from < asks.size(); from += kOrdersPerStatement)
    if (const Code c = figures_of(run, asks, from, std::min(asks.size(), from + kOrdersPerStatement), out); c != kOk)
      return c;
  return kOk;
}

Code order_counts_with(const Exec& run, const std::string& name, OrderCounts* out) {
  std::vector<OrderFigures> got;
  const Code c = order_figures_with(run, {OrderAsk{name}}, &got);
  *out = c == kOk ? std::move(got[0].counts) : OrderCounts{};
  return c;
}

Code find_row(long long id, Entry* out) {
  return entered(true, kNotFound, [&] {
    std::vector<Row> rows;
    if (!run(std::string("SELECT ") + kColumns + " FROM records WHERE id = $1", {store::int_param(id)}, &rows))
      return kUnreachable;
    if (rows.empty()) return kNotFound;
    *out = entry_of(rows[0]);
    return kOk;
  });
}

Code set_hook(long long id, int status, const std::string& text) {
  return entered(false, kOk, [&] {
    std::vector<Row> rows;
    // RETURNING tells a missing id from a stored one; a second call for the same row replaces the
    // earlier outcome.
    if (!run("UPDATE records SET hook_status = $2, hook_text = $3 WHERE id = $1 RETURNING id",
                      {store::int_param(id), store::int_param(status), store::text_param(text)}, &rows))
      return kUnreachable;
    return rows.empty() ? kNotFound : kOk;
  });
}

Code range_holders_with(const Exec& exec, bool serial, long long first, long long last, std::vector<Entry>* out) {
  out->clear();
  std::vector<store::Param> p;
  const std::string sql = holder_selects(std::string("SELECT ") + kColumns, serial, first, last, p);
  if (sql.empty()) return kOk;
  std::vector<Row> rows;
  if (const Code c = exec(sql, p, &rows); c != kOk) return c;
  std::vector<Entry> got;
  for (const Row& r : rows) got.push_back(entry_of(r));
  keep_holders(serial, std::move(got), out);
  return kOk;
}

Code range_holders(bool serial, long long first, long long last, std::vector<Entry>* out) {
  out->clear();
  return entered(true, kOk, [&] {
    return range_holders_with(run_exec, serial, first, last, out);
  });
}

Code claims_before(const std::string& kind, const std::string& first, const std::string& value,
                   const std::string& claimer, int* out) {
  *out = 0;
  return entered(true, kOk, [&] {
    // Digits compared as numbers: the shorter text is the smaller, else the order of the letters.
    auto below = [](const char* a, const char* b) {
      // By plain text order "100" would come before "99"; here 2 digits against 3 put "99" first.
      // Equal lengths, such as "0099" and "0100", compare as text.
      return std::string("(LENGTH(") + a + ") < LENGTH(" + b + ") OR (LENGTH(" + a + ") = LENGTH(" + b + ") AND " + a +
             " < " + b + "))";
    };
    std::vector<Row> rows;
    // NOT below first and below value make a range that includes first and leaves out value. With
    // first 98 and value 101, live claims of others on 98, 99, 100 and 101 count as 3. Lapsed
    // claims drop out by expires_ms; spent ones still count, since spend sets theirs to kNeverMs.
    if (!run("SELECT COUNT(*) FROM claims WHERE kind = $1 AND claimer <> $4 AND expires_ms > $5 AND NOT " +
                 below("value", "$2") + " AND " + below("value", "$3"),
             {store::text_param(kind), store::text_param(first), store::text_param(value), store::text_param(claimer),
              store::int_param(now_ms())},
             &rows))
      return kUnreachable;
    *out = rows.empty() ? 0 : std::atoi(rows[0][0].value_or("0").c_str());
    return kOk;
  });
}

Code last_order_pass(const std::string& name, Entry* out) {
  return entered(true, kNotFound, [&] {
    std::vector<Row> rows;
    if (!run(std::string("SELECT ") + kColumns + " FROM records WHERE \"order\" = $1 AND rework_of = 0 AND " +
                 store::pass_condition() + " ORDER BY at_ms DESC, id DESC LIMIT 1",
             {store::text_param(name)}, &rows))
      return kUnreachable;
    if (rows.empty()) return kNotFound;
    *out = entry_of(rows[0]);
    return kOk;
  });
}

}  // namespace vantiro::record
