// plans.cpp: a plan's rows in the record, and the rows that used them.
#include "record/plans.h"

#include <cstdlib>
#include <map>

#include "record/session.h"

namespace vantiro::record {

namespace {

// Enters the session before fn runs, so fn may query at once. A store that does not exist yet
// gives when_absent, letting each query choose what an empty record means to it; any other failure
// of enter is returned as it is and fn is not called.
Code entered_query(Code when_absent, const std::function<Code()>& fn) {
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? when_absent : c;
  return fn();
}

}  // namespace

// Stops at the first insert that fails and returns false; the rows inserted before it are left to
// the caller's transaction, which must roll back for the plan to be stored whole or not at all.
bool store_plan(const std::string& order, const std::vector<PlanRow>& rows) {
  for (const PlanRow& r : rows) {
    // Parameters are positional: four fields take $1 to $4, the six capcodes $5 to $10, and
    // customer $11, so the pushes must keep the order of the column list.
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

namespace {

// plan_row_of reads these columns by index (capcodes at 3 to 8, customer at 9), so a change here
// must be made there too. The quotes are needed because ORDER is an SQL keyword.
const char kPlanRowsSql[] = "SELECT row_no, line, serial_no, cap0, cap1, cap2, cap3, cap4, cap5, customer FROM plan_rows "
                            "WHERE \"order\" = $1 ORDER BY row_no";

PlanRow plan_row_of(const store::Row& r) {
  PlanRow p;
  p.row = std::atoi(r[0].value_or("0").c_str());
  p.line = std::atoi(r[1].value_or("0").c_str());
  p.serial_no = r[2].value_or("");
  for (int k = 0; k < 6; ++k) p.capcodes[k] = r[3 + k].value_or("");
  p.customer = r[9].value_or("");
  return p;
}

std::string used_sql() {
  return "SELECT DISTINCT plan_row FROM records WHERE \"order\" = $1 AND plan_row IS NOT NULL AND " +
         store::spent_condition();
}

// Each plan row's newest holder of a field, as (row_no, records id): one join per kind of spent row, so
// each reads through its own partial index. A released capcode is held no more.
std::string holders_sql(bool capcode) {
  // Empty values are kept out of the join, or plan rows without a serial number would match every
  // record that has none.
  const std::string join = capcode ? "r.cap0 = p.cap0 AND p.cap0 <> ''" : "r.serial_no = p.serial_no AND p.serial_no <> ''";
  // Only records newer than the capcode's last release hold it: with a release at id 40, a write
  // at 35 no longer counts and one at 41 does. With no release COALESCE gives 0, so every positive
  // id passes.
  const std::string released =
      capcode ? " AND r.id > (SELECT COALESCE(MAX(rel.id), 0) FROM records rel WHERE rel.operation = 'release' AND "
                "rel.cap0 = r.cap0)"
              : "";
  std::string sql;
  const std::string pass = "r.operation = 'write' AND r.result = " + std::to_string(kPass);  // store::pass_condition
  for (const std::string& kind : {pass, std::string("r.maybe_written = 1")}) {
    if (!sql.empty()) sql += " UNION ALL ";
    // $1 narrows the plan rows, not the records, so a holder may belong to another order. A plan
    // row can come back from both halves of the UNION ALL; plan_figures_with keeps one of them.
    sql += "SELECT p.row_no, MAX(r.id) FROM plan_rows p JOIN records r ON " + join + " WHERE p.\"order\" = $1 AND " +
           kind + released + " GROUP BY p.row_no";
  }
  return sql;
}

}  // namespace

// Rows are appended as they are read, so after kUnreachable *out may hold part of the plan.
Code plan_rows(const std::string& order, std::vector<PlanRow>* out) {
  out->clear();
  return entered_query(kOk, [&] {
    const bool ok = each(kPlanRowsSql, {store::text_param(order)},
                         [&](const store::Row& r) { out->push_back(plan_row_of(r)); });
    return ok ? kOk : kUnreachable;
  });
}

Code plan_used(const std::string& order, std::set<int>* rows) {
  rows->clear();
  return entered_query(kOk, [&] {
    const bool ok = each(used_sql(), {store::text_param(order)},
                         [&](const store::Row& r) { rows->insert(std::atoi(r[0].value_or("0").c_str())); });
    return ok ? kOk : kUnreachable;
  });
}

// Puts each plan row in one group, tested in this order: used by the order itself, left when
// nothing holds it, else skipped with its holder. Used must come first, since a used row's own
// record also shows up as a holder. Of 5 rows with 2 used and 1 other held, left is 2. The session
// must already be entered, as exec is called directly.
Code plan_figures_with(const Exec& exec, const std::string& order, PlanFigures* out) {
  *out = PlanFigures{};
  const std::vector<store::Param> name = {store::text_param(order)};
  std::vector<store::Row> rows, used_rows;
  if (const Code c = exec(kPlanRowsSql, name, &rows); c != kOk) return c;
  if (const Code c = exec(used_sql(), name, &used_rows); c != kOk) return c;
  std::set<int> used;
  for (const store::Row& r : used_rows) used.insert(std::atoi(r[0].value_or("0").c_str()));
  // The slot-0 capcode's holder first, as the run steps past a row for it.
  std::map<int, std::pair<bool, long long>> held;
  for (bool capcode : {false, true}) {
    std::vector<store::Row> pairs;
    if (const Code c = exec(holders_sql(capcode), name, &pairs); c != kOk) return c;
    for (const store::Row& r : pairs) {
      const int row = std::atoi(r[0].value_or("0").c_str());
      const long long id = std::atoll(r[1].value_or("0").c_str());
      auto [it, fresh] = held.try_emplace(row, capcode, id);
      // A capcode holder replaces a serial number holder whatever their ids; within one kind the
      // higher id wins. Row 7 with serial holder 90, then capcode holders 40 and 55, ends as
      // capcode, 55.
      if (!fresh && (capcode > it->second.first || (capcode == it->second.first && id > it->second.second)))
        it->second = {capcode, id};
    }
  }
  for (const store::Row& r : rows) {
    PlanRow p = plan_row_of(r);
    if (used.count(p.row)) {
      ++out->used;
      continue;
    }
    const auto h = held.find(p.row);
    if (h == held.end()) {
      ++out->left;
      continue;
    }
    // Only the holder's id is known so far; its full record is fetched by one query per skipped
    // row.
    std::vector<store::Row> holder;
    if (const Code c = exec(std::string("SELECT ") + kColumns + " FROM records WHERE id = $1",
                            {store::int_param(h->second.second)}, &holder);
        c != kOk)
      return c;
    if (holder.empty()) return kUnreachable;
    out->skipped.push_back({std::move(p), h->second.first, entry_of(holder[0])});
  }
  return kOk;
}

Code plan_figures(const std::string& order, PlanFigures* out) {
  *out = PlanFigures{};
  return entered_query(kOk, [&] {
    return plan_figures_with(run_exec, order, out);
  });
}

Code plan_claims_before(const std::string& order, int row, const std::string& claimer, int* out) {
  *out = 0;
  return entered_query(kOk, [&] {
    std::vector<store::Row> rows;
    // Counts pairs of claim and plan row, so a capcode standing in two earlier rows counts twice.
    // For row 5 only rows 1 to 4 are looked at, and a claim whose expires_ms equals the present
    // time is already over.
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
