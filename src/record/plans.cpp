// plans.cpp: a plan's rows in the record, and the rows that used them.
#include "record/plans.h"

#include <cstdlib>

#include "record/session.h"

namespace vantiro::record {

namespace {

Code entered_query(Code when_absent, const std::function<Code()>& fn) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? when_absent : c;
  return fn();
}

}  // namespace

bool store_plan(const std::string& order, const std::vector<PlanRow>& rows) {
  for (const PlanRow& r : rows) {
    std::vector<store::Param> p = {store::text_param(order), store::int_param(r.row), store::int_param(r.line),
                                   store::text_param(r.serial_no)};
    for (const std::string& c : r.capcodes) p.push_back(store::text_param(c));
    p.push_back(store::text_param(r.customer));
    if (!run("INSERT INTO plan_rows (\"order\", row_no, line, serial_no, cap0, cap1, cap2, cap3, cap4, cap5, customer) "
             "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
             p))
      return false;
  }
  return true;
}

Code plan_rows(const std::string& order, std::vector<PlanRow>* out) {
  out->clear();
  return entered_query(kOk, [&] {
    const bool ok = each("SELECT row_no, line, serial_no, cap0, cap1, cap2, cap3, cap4, cap5, customer FROM plan_rows "
                         "WHERE \"order\" = $1 ORDER BY row_no",
                         {store::text_param(order)}, [&](const store::Row& r) {
                           PlanRow p;
                           p.row = std::atoi(r[0].value_or("0").c_str());
                           p.line = std::atoi(r[1].value_or("0").c_str());
                           p.serial_no = r[2].value_or("");
                           for (int k = 0; k < 6; ++k) p.capcodes[k] = r[3 + k].value_or("");
                           p.customer = r[9].value_or("");
                           out->push_back(std::move(p));
                         });
    return ok ? kOk : kUnreachable;
  });
}

Code plan_used(const std::string& order, std::set<int>* rows) {
  rows->clear();
  return entered_query(kOk, [&] {
    const bool ok = each("SELECT DISTINCT plan_row FROM records WHERE \"order\" = $1 AND plan_row IS NOT NULL AND " +
                             store::spent_condition(),
                         {store::text_param(order)},
                         [&](const store::Row& r) { rows->insert(std::atoi(r[0].value_or("0").c_str())); });
    return ok ? kOk : kUnreachable;
  });
}

Code plan_claims_before(const std::string& order, int row, const std::string& claimer, int* out) {
  *out = 0;
  return entered_query(kOk, [&] {
    std::vector<store::Row> rows;
    if (!run("SELECT COUNT(*) FROM claims c JOIN plan_rows p ON p.cap0 = c.value AND c.kind = 'capcode' "
             "WHERE p.\"order\" = $1 AND p.row_no < $2 AND c.claimer <> $3 AND c.expires_ms > $4",
             {store::text_param(order), store::int_param(row), store::text_param(claimer), store::int_param(now_ms())},
             &rows))
      return kUnreachable;
    *out = rows.empty() ? 0 : std::atoi(rows[0][0].value_or("0").c_str());
    return kOk;
  });
}

}  // namespace vantiro::record
