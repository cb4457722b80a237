// queries.cpp: the record as rows, as production figures, and as one record's image.
//
// A query never makes a store: a SQLite file that does not exist yet reads as
// an empty record and stays missing.
#include <algorithm>
#include <map>
#include <set>

#include "record/guarded.h"
#include "record/session.h"

namespace vantiro::record {

Code list(const Filter& f, std::vector<Entry>* out) {
  out->clear();
  return list_each(f, [out](const Entry& e) { out->push_back(e); });
}

Code list_each(const Filter& f, const std::function<void(const Entry&)>& each_entry) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  std::string where = " WHERE 1 = 1";
  std::vector<store::Param> p;
  if (f.since_ms) {
    p.push_back(store::int_param(*f.since_ms));
    where += " AND at_ms >= $" + std::to_string(p.size());
  }
  if (f.serial_no) {
    p.push_back(store::text_param(*f.serial_no));
    where += " AND serial_no = $" + std::to_string(p.size());
  }
  std::string sql = std::string("SELECT ") + kColumns + " FROM records" + where;
  if (f.last > 0) {
    p.push_back(store::int_param(f.last));
    sql = "SELECT * FROM (" + sql + " ORDER BY at_ms DESC, id DESC LIMIT $" + std::to_string(p.size()) + ") newest";
  }
  sql += " ORDER BY at_ms, id";
  if (!each(sql, p, [&](const store::Row& r) { each_entry(entry_of(r)); })) return kUnreachable;
  return kOk;
}

Code summarize(std::optional<long long> since_ms, Summary* out, const std::string& order,
               const std::string& operator_name) {
  *out = Summary{};
  out->spooled = spooled();
  out->spool_bad = spool_bad_lines();
  out->bad_file = mod.spool_path + ".bad";
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  std::vector<store::Row> rows;
  std::vector<store::Param> p;
  std::string sql =
      "SELECT station, result, text, at_ms, ms, port_fault, \"order\", serial_no, rework_of FROM records WHERE operation = "
      "'write'";
  if (since_ms) {
    p.push_back(store::int_param(*since_ms));
    sql += " AND at_ms >= $" + std::to_string(p.size());
  }
  if (!order.empty()) {
    p.push_back(store::text_param(order));
    sql += " AND \"order\" = $" + std::to_string(p.size());
  }
  if (!operator_name.empty()) {
    p.push_back(store::text_param(operator_name));
    sql += " AND \"operator\" = $" + std::to_string(p.size());
  }
  if (!run(sql + " ORDER BY at_ms, id", p, &rows)) return kUnreachable;

  struct Tally {
    Station s;
    std::map<std::string, int> fails;
    long long first = 0, last = 0;
  };
  std::map<std::string, Tally> by_station;
  std::map<std::string, int> port_faults, reworks;
  Tally total;
  std::map<std::string, OrderYield> by_order;
  std::set<std::pair<std::string, std::string>> tried;  // (order, serial): the rows come oldest first
  for (const store::Row& r : rows) {
    const std::string station = r[0].value_or("");
    // A port that could not be used is no pager tried: apart from the attempts, the FAILs and the yield.
    if (std::atoi(r[5].value_or("0").c_str()) != 0) {
      ++port_faults[station];
      ++total.s.port_faults;
      continue;
    }
    // A rework writes a pager made before: counted apart, no new unit in the attempts or the yield.
    if (std::atoll(r[8].value_or("0").c_str()) != 0) {
      ++reworks[station];
      ++total.s.reworks;
      continue;
    }
    const int result = std::atoi(r[1].value_or("0").c_str());
    if (const std::string o = r[6].value_or(""); !o.empty() && tried.emplace(o, r[7].value_or("")).second) {
      OrderYield& y = by_order[o];
      ++y.serials;
      if (result == kPass) ++y.first_pass;
    }
    const long long at = std::atoll(r[3].value_or("0").c_str());
    const long long end = at + std::atoll(r[4].value_or("0").c_str());
    for (Tally* t : {&by_station[station], &total}) {
      if (t->s.attempts == 0 || at < t->first) t->first = at;
      if (t->s.attempts == 0 || end > t->last) t->last = end;
      ++t->s.attempts;
      if (result == kPass)
        ++t->s.pass;
      else
        ++t->fails[r[2].value_or("")];
    }
  }
  auto finish = [](Tally& t) {
    Station s = t.s;
    for (const auto& [text, n] : t.fails) s.fails.emplace_back(text, n);
    std::stable_sort(s.fails.begin(), s.fails.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (s.attempts) s.yield_pct = 100.0 * s.pass / s.attempts;
    const double hours = (t.last - t.first) / 3600000.0;
    if (hours > 0) s.per_hour = s.pass / hours;
    return s;
  };
  for (auto& [name, t] : by_station) {
    out->stations.push_back(finish(t));
    out->stations.back().station = name;
    out->stations.back().port_faults = port_faults[name];
    out->stations.back().reworks = reworks[name];
  }
  out->total = finish(total);
  for (auto& [name, y] : by_order) {
    y.order = name;
    y.first_pass_pct = y.serials ? 100.0 * y.first_pass / y.serials : 0;
    out->orders.push_back(y);
  }

  rows.clear();
  if (!run(std::string("SELECT ") + kColumns + " FROM records WHERE maybe_written = 1 ORDER BY at_ms, id", {}, &rows))
    return kUnreachable;
  for (const store::Row& r : rows) out->maybe_written.push_back(entry_of(r));

  for (int g = 0; g < 2; ++g) {
    const Guarded& gd = kGuarded[g];
    const std::string col = gd.column;
    const std::string pass = " FROM records WHERE " + store::pass_condition() + still_held(g);
    rows.clear();
    if (!run("SELECT " + col + ", id" + pass + " AND " + col + " IN (SELECT " + col + pass + " GROUP BY " + col +
                 " HAVING COUNT(*) > 1) ORDER BY " + col + ", id",
             {}, &rows))
      return kUnreachable;
    for (const store::Row& r : rows) {
      const std::string value = r[0].value_or("");
      if (out->duplicates.empty() || out->duplicates.back().field != gd.kind || out->duplicates.back().value != value)
        out->duplicates.push_back(Duplicate{gd.kind, value, {}});
      out->duplicates.back().ids.push_back(std::atoll(r[1].value_or("0").c_str()));
    }
  }
  return kOk;
}

Code pass_holding(const std::string& serial, const std::string& capcode, Entry* row) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kNotFound : c;
  std::vector<store::Row> rows;
  // One indexed look-up per field: asked with an OR, the newest first, a planner walks the whole
  // record by time instead.
  auto newest = [](const char* column, const char* param, const char* alias) {
    return std::string("SELECT * FROM (SELECT ") + kColumns + " FROM records WHERE " + store::pass_condition() +
           " AND " + column + " = " + param + " ORDER BY at_ms DESC, id DESC LIMIT 1) " + alias;
  };
  const std::string sql = newest("serial_no", "$1", "s") + " UNION ALL " + newest("cap0", "$2", "c") +
                          " ORDER BY at_ms DESC, id DESC LIMIT 1";
  if (!run(sql, {store::text_param(serial), store::text_param(capcode)}, &rows)) return kUnreachable;
  if (rows.empty()) return kNotFound;
  *row = entry_of(rows[0]);
  return kOk;
}

Code spent_holding(const std::string& serial, const std::string& capcode, Entry* row) {
  if (serial.empty() && capcode.empty()) return kNotFound;
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kNotFound : c;
  std::vector<store::Row> rows;
  // An empty value matches no row: only the fields asked for are looked at. A released capcode is no pager's.
  const std::string sql = std::string("SELECT ") + kColumns + " FROM records WHERE " + store::spent_condition() +
                          " AND ((serial_no = $1 AND $1 <> '') OR (cap0 = $2 AND $2 <> ''" + unreleased(1, 2) +
                          ")) ORDER BY at_ms DESC, id DESC LIMIT 1";
  if (!run(sql, {store::text_param(serial), store::text_param(capcode)}, &rows)) return kUnreachable;
  if (rows.empty()) return kNotFound;
  *row = entry_of(rows[0]);
  return kOk;
}

Code released(const std::string& capcode, long long* id) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kNotFound : c;
  std::vector<store::Row> rows;
  if (!run("SELECT MAX(id) FROM records WHERE operation = 'release' AND cap0 = $1 AND id > (SELECT COALESCE(MAX(id), 0) "
           "FROM records WHERE " + store::spent_condition() + " AND cap0 = $1)",
           {store::text_param(capcode)}, &rows))
    return kUnreachable;
  if (rows.empty() || !rows[0][0]) return kNotFound;
  *id = std::atoll(rows[0][0]->c_str());
  return kOk;
}

namespace {

// A row of the record's own bookkeeping (a release, a retirement): no port, no transfer.
Entry ledger_entry(Operation op, const std::string& reason, const std::string& operator_name) {
  Entry e = start(Mode::command, op, "");
  e.result = 0;
  e.text = reason;
  e.run.operator_name = operator_name;
  return e;
}

}  // namespace

Code release_capcode(const std::string& capcode, long long for_id, const std::string& reason,
                     const std::string& operator_name, long long* id) {
  Entry e = ledger_entry(Operation::release, reason, operator_name);
  e.capcodes[0] = capcode;
  e.released_for = for_id;
  const Code c = append(e);
  if (c == kOk) *id = e.id;
  return c == kSpooled || c == kLost ? kUnreachable : c;
}

Code retire(const std::string& serial, const std::string& reason, const std::string& operator_name,
            long long* retire_id, long long* release_id, Entry* pass) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kNotFound : c;
  std::vector<store::Row> rows;
  if (!run("SELECT id FROM records WHERE operation = 'retire' AND serial_no = $1 ORDER BY id DESC LIMIT 1",
           {store::text_param(serial)}, &rows))
    return kUnreachable;
  if (!rows.empty() && rows[0][0]) {
    *retire_id = std::atoll(rows[0][0]->c_str());
    return kTaken;
  }
  rows.clear();
  if (!run(std::string("SELECT ") + kColumns + " FROM records WHERE " + store::spent_condition() +
               " AND serial_no = $1 ORDER BY id DESC LIMIT 1",
           {store::text_param(serial)}, &rows))
    return kUnreachable;
  if (rows.empty()) return kNotFound;
  *pass = entry_of(rows[0]);
  Entry e = ledger_entry(Operation::retire, reason, operator_name);
  e.serial_no = serial;
  e.capcodes = pass->capcodes;
  // Both rows or neither would be best; the retire row first, so a release never stands without its reason.
  if (const Code c = append(e); c != kOk) return c == kSpooled || c == kLost ? kUnreachable : c;
  *retire_id = e.id;
  return release_capcode(pass->capcodes[0], e.id, reason, operator_name, release_id);
}

Code image_of(long long id, Image* out) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kNotFound : c;
  std::vector<store::Row> rows;
  if (!run("SELECT image_received, image_sent FROM records WHERE id = $1", {store::int_param(id)}, &rows))
    return kUnreachable;
  if (rows.empty()) return kNotFound;
  for (int c = 0; c < 2; ++c) {
    if (const std::optional<Image> img = image_cell(rows[0][c])) {
      *out = *img;
      return kOk;
    }
  }
  return kNoImage;
}

}  // namespace vantiro::record
