// queries.cpp: the record as rows, as production figures, and as one record's image.
//
// A query never makes a store: a SQLite file that does not exist yet reads as
// an empty record and stays missing.
#include <algorithm>

#include "record/guarded.h"
#include "record/outbox.h"
#include "record/session.h"
#include "record/summary.h"

namespace vantiro::record {

Code list(const Filter& f, std::vector<Entry>* out) {
  out->clear();
  return list_each(f, [out](const Entry& e) { out->push_back(e); });
}

// Hands each entry over as it is read, so a long listing need not be held in memory. On
// kUnreachable the callback may already have seen some entries.
Code list_each(const Filter& f, const std::function<void(const Entry&)>& each_entry) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  // The always true condition lets every filter below start with AND. Each value is pushed first
  // and its placeholder numbered from p.size(), so numbers follow the filters in use: with only
  // capcode and last set, they are $1 and $2.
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
  if (f.capcode) {
    p.push_back(store::text_param(*f.capcode));
    where += " AND cap0 = $" + std::to_string(p.size());
  }
  std::string sql = std::string("SELECT ") + kColumns + " FROM records" + where;
  // The inner query picks the newest rows, the outer ORDER BY puts them back oldest first: of
  // times 10, 20 and 30 with last = 2, the inner gives 30, 20 and the caller sees 20, 30. Ties in
  // at_ms are settled by id. Zero or less means no limit.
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
  // The spool figures are taken before the store is entered, so they are filled in even when it is
  // absent or cannot be reached.
  out->spooled = spooled();
  out->spool_bad = spool_bad_lines();
  out->bad_file = mod.spool_path + ".bad";
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  const Exec on_the_station = run_exec;
  // The three parts run in turn and the first failure ends the call, leaving the later parts at
  // their defaults.
  if (const Code c = summarize_with(on_the_station, SummaryFilter{since_ms, order, operator_name}, out); c != kOk)
    return c;
  if (const Code c = outbox_with(on_the_station, now_ms(), &out->outbox); c != kOk) return c;
  return duplicates_with(on_the_station, &out->duplicates, &out->duplicate_totals);
}

Code pass_holding(const std::string& serial, const std::string& capcode, Entry* row) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kNotFound : c;
  std::vector<store::Row> rows;
  // One indexed look-up per field: asked with an OR, the newest first, a planner walks the whole
  // record by time instead.
  auto newest = [](const char* column, const char* param, const char* alias) {
    // The alias is there because a subquery in FROM must have one on older PostgreSQL servers.
    // LIMIT 1 inside keeps each look-up to a single row.
    return std::string("SELECT * FROM (SELECT ") + kColumns + " FROM records WHERE " + store::pass_condition() +
           " AND " + column + " = " + param + " ORDER BY at_ms DESC, id DESC LIMIT 1) " + alias;
  };
  // At most two rows reach the outer sort, and the newer wins: a serial number match at time 100
  // loses to a capcode match at 200. A record matching both fields comes twice, which LIMIT 1
  // absorbs.
  const std::string sql = newest("serial_no", "$1", "s") + " UNION ALL " + newest("cap0", "$2", "c") +
                          " ORDER BY at_ms DESC, id DESC LIMIT 1";
  if (!run(sql, {store::text_param(serial), store::text_param(capcode)}, &rows)) return kUnreachable;
  if (rows.empty()) return kNotFound;
  *row = entry_of(rows[0]);
  return kOk;
}

Code spent_holding(const std::string& serial, const std::string& capcode, Entry* row) {
  // With nothing to look for, the answer is given without entering the store.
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

// A release counts only while no spent row of the capcode is newer, by id: spent at 12 and
// released at 15 gives 15, but another spent row at 18 gives kNotFound.
Code released(const std::string& capcode, long long* id) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kNotFound : c;
  std::vector<store::Row> rows;
  if (!run("SELECT MAX(id) FROM records WHERE operation = 'release' AND cap0 = $1 AND id > (SELECT COALESCE(MAX(id), 0) "
           "FROM records WHERE " + store::spent_condition() + " AND cap0 = $1)",
           {store::text_param(capcode)}, &rows))
    return kUnreachable;
  // MAX over no rows still returns one row, holding NULL, so the cell has to be tested as well as
  // the row count.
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

// Writes *id on kOk alone. A row that append reports as spooled or lost is answered with
// kUnreachable, so the caller never takes it for a stored release.
Code release_capcode(const std::string& capcode, long long for_id, const std::string& reason,
                     const std::string& operator_name, long long* id) {
  Entry e = ledger_entry(Operation::release, reason, operator_name);
  e.capcodes[0] = capcode;
  e.released_for = for_id;
  const Code c = append(e);
  if (c == kOk) *id = e.id;
  return c == kSpooled || c == kLost ? kUnreachable : c;
}

// Works in steps: an earlier retirement of the serial number ends the call with kTaken and its id,
// then the newest spent row is found and returned in *pass, then the retire row and the release
// are appended. The final code is that of the release.
Code retire(const std::string& serial, const std::string& reason, const std::string& operator_name,
            long long* retire_id, long long* release_id, Entry* pass) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kNotFound : c;
  std::vector<store::Row> rows;
  if (!run("SELECT id FROM records WHERE operation = 'retire' AND serial_no = $1 ORDER BY id DESC LIMIT 1",
           {store::text_param(serial)}, &rows))
    return kUnreachable;
  // Checked before the spent row is looked for, so retiring a serial number again adds no second
  // pair of rows.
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
  // The retire row carries the serial number and all the capcodes of the spent row, while the
  // release below names only the one in slot 0.
  e.serial_no = serial;
  e.capcodes = pass->capcodes;
  // Both rows or neither would be best; the retire row first, so a release never stands without its reason.
  if (const Code c = append(e); c != kOk) return c == kSpooled || c == kLost ? kUnreachable : c;
  *retire_id = e.id;
  // The retire row's id goes in as for_id, which ties the release to its retirement through
  // released_for.
  return release_capcode(pass->capcodes[0], e.id, reason, operator_name, release_id);
}

// Tells two misses apart: kNotFound when no record has this id, or the store does not exist yet,
// and kNoImage when the record is there but neither cell gives an image.
Code image_of(long long id, Image* out) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kNotFound : c;
  std::vector<store::Row> rows;
  if (!run("SELECT image_received, image_sent FROM records WHERE id = $1", {store::int_param(id)}, &rows))
    return kUnreachable;
  if (rows.empty()) return kNotFound;
  // Cell 0 is image_received and cell 1 image_sent, so the received image is preferred and the
  // sent one is used only when the first gives none.
  for (int c = 0; c < 2; ++c) {
    if (const std::optional<Image> img = image_cell(rows[0][c])) {
      *out = *img;
      return kOk;
    }
  }
  return kNoImage;
}

}  // namespace vantiro::record
