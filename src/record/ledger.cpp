// ledger.cpp: the newest PASS row of each pager.
//
// One statement on both stores: a PASS row for which no later PASS row of the
// same serial number exists, of a pager not retired. The partial index of PASS rows by serial number
// answers the inner look-up, and an order's own index the outer one.
#include "record/ledger.h"

#include "record/session.h"

namespace vantiro::record {

std::string current_sql(const CurrentFilter& f, std::vector<store::Param>* p) {
  p->clear();
  std::string later = "SELECT 1 FROM records n WHERE n.serial_no = r.serial_no AND n.operation = 'write' AND n.result = " +
                      std::to_string(kPass) + " AND (n.at_ms > r.at_ms OR (n.at_ms = r.at_ms AND n.id > r.id))";
  // The columns qualified, so the inner rows' names never shadow them.
  std::string cols;
  for (std::string list = kColumns; !list.empty();) {
    const size_t comma = list.find(", ");
    cols += (cols.empty() ? "r." : ", r.") + list.substr(0, comma);
    list = comma == std::string::npos ? "" : list.substr(comma + 2);
  }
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

Code current_each(const CurrentFilter& f, const std::function<void(const Entry&)>& each_entry) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  std::vector<store::Param> p;
  const std::string sql = current_sql(f, &p);
  return each(sql, p, [&](const store::Row& r) { each_entry(entry_of(r)); }) ? kOk : kUnreachable;
}

}  // namespace vantiro::record
