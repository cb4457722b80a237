// ledger.cpp: the newest PASS row of each pager.
//
// One statement on both stores: a PASS row for which no later PASS row of the
// same serial number exists, of a pager not retired. The partial index of PASS rows by serial number
// answers the inner look-up, and an order's own index the outer one.
#include "record/ledger.h"

#include <cstdlib>

#include "record/columns.h"
#include "record/session.h"
#include "record/tallies.h"

namespace vantiro::record {

namespace {

Code entered_query(const std::function<Code()>& fn) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  return fn();
}

}  // namespace

std::string current_sql(const CurrentFilter& f, std::vector<store::Param>* p) {
  p->clear();
  std::string later = "SELECT 1 FROM records n WHERE n.serial_no = r.serial_no AND n.operation = 'write' AND n.result = " +
                      std::to_string(kPass) + " AND (n.at_ms > r.at_ms OR (n.at_ms = r.at_ms AND n.id > r.id))";
  // The columns qualified, so the inner rows' names never shadow them.
  const std::string cols = columns_as("r");
  std::string sql = "SELECT " + cols + " FROM records r WHERE r.operation = 'write' AND r.result = " +
                    std::to_string(kPass) + " AND r.serial_no <> ''";
  if (!f.order.empty()) {
    p->push_back(store::text_param(f.order));
    sql += " AND r.\"order\" = $" + std::to_string(p->size());
  }
  if (!f.customer.empty()) {
    p->push_back(store::text_param(f.customer));
    sql += " AND r.customer = $" + std::to_string(p->size());
  }
  if (f.since_ms) {
    p->push_back(store::int_param(*f.since_ms));
    sql += " AND r.at_ms >= $" + std::to_string(p->size());
  }
  // A retired pager has gone: its serial number stays spent, and it is handed over no more.
  const std::string retired = "SELECT 1 FROM records t WHERE t.serial_no = r.serial_no AND t.operation = 'retire'";
  return sql + " AND NOT EXISTS (" + later + ") AND NOT EXISTS (" + retired + ") ORDER BY r.serial_no, r.id";
}

int audit_kind(const std::string& text) {
  for (int k = 0; k < kAudits; ++k)
    if (text.rfind(audit_words[k], 0) == 0) return k;
  return -1;
}

Code audit_facts(const std::string& serial, const std::string& capcode, AuditFacts* out) {
  *out = AuditFacts{};
  Entry newest;
  const Code c = spent_holding(serial, capcode, &newest);
  if (c != kOk && c != kNotFound) return c;
  if (c == kOk) out->newest = newest;
  if (serial.empty()) return kOk;
  return entered_query([&] {
    const bool ok =
        each("SELECT id, operation FROM records WHERE serial_no = $1 AND (operation = 'retire' OR (" +
                 store::pass_condition() + " AND rework_of = 0)) ORDER BY id",
             {store::text_param(serial)}, [&](const store::Row& r) {
               const long long id = std::atoll(r[0].value_or("0").c_str());
               if (r[1].value_or("") == "retire")
                 out->retired_by = id;
               else
                 out->units.push_back(id);
             });
    return ok ? kOk : kUnreachable;
  });
}

Code settle(long long id, const Image& held, long long audit_id) {
  if (const Code c = enter(); c != kOk) return c;
  // The row's kind and text change, so its counts move with it in the same transaction.
  Transaction tx;
  if (!tx.ok()) return kUnreachable;
  std::vector<store::Row> rows;
  if (!run(std::string("SELECT ") + kColumns + " FROM records WHERE id = $1 AND maybe_written = 1",
           {store::int_param(id)}, &rows))
    return kUnreachable;
  if (rows.empty()) return kNotFound;
  const Entry before = entry_of(rows[0]);
  rows.clear();
  if (!run(std::string("UPDATE records SET result = $2, maybe_written = 0, image_received = $3, text = $4 WHERE id = $1 "
                       "RETURNING ") + kColumns,
           {store::int_param(id), store::int_param(kPass),
            store::blob_param(std::string(reinterpret_cast<const char*>(held.data()), held.size())),
            store::text_param("settled as PASS by audit row " + std::to_string(audit_id))},
           &rows) ||
      rows.empty() || !retally(before, entry_of(rows[0])) || !tx.commit())
    return kUnreachable;
  return kOk;
}

Code current_each(const CurrentFilter& f, const std::function<void(const Entry&)>& each_entry) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  std::vector<store::Param> p;
  const std::string sql = current_sql(f, &p);
  return each(sql, p, [&](const store::Row& r) { each_entry(entry_of(r)); }) ? kOk : kUnreachable;
}

}  // namespace vantiro::record
