// plans.h: a customer's plan, kept in the record with its order: one row per
// pager, each row's identity used once across every station, and the pager
// rows that used it.
//
// The plan is registered with its order in one transaction (register_order
// in record/orders.h), so a station that never saw the plan file runs the
// same plan. Which rows are used is read from the record's rows, never kept.
//
//   PlanRow        one row: its number, the file's line, serial number, six capcodes, customer
//   plan_rows      an order's plan, row by row; empty for an order without one
//   plan_used      the plan rows that a spent row of the order carries (a PASS, or maybe written)
//   store_plan     the rows into plan_rows, inside the caller's transaction (register_order)
//   plan_claims_before  other claimers' live claims of the slot-0 capcodes of the order's plan rows
//                  before row: the pagers in flight ahead of it
//   plan_figures   the rows a spent row of the order used, the rows whose slot-0 capcode (else serial
//                  number) another spent row holds, with that row, and the rows left
//   plan_figures_with  the same on the caller's connection (a reader's, record/summary.h's Exec)
#pragma once
#include <set>
#include <string>
#include <vector>

#include "record/orders.h"
#include "record/record.h"
#include "record/summary.h"

namespace vantiro::record {


Code plan_rows(const std::string& order, std::vector<PlanRow>* out);
Code plan_used(const std::string& order, std::set<int>* rows);
bool store_plan(const std::string& order, const std::vector<PlanRow>& rows);
Code plan_claims_before(const std::string& order, int row, const std::string& claimer, int* out);

struct PlanSkip {
  PlanRow row;
  bool capcode = true;  // its slot-0 capcode is held, else its serial number
  Entry holder;         // the newest spent row holding it
};

struct PlanFigures {
  int used = 0, left = 0;
  std::vector<PlanSkip> skipped;  // by row
};

Code plan_figures(const std::string& order, PlanFigures* out);
Code plan_figures_with(const Exec& exec, const std::string& order, PlanFigures* out);

}  // namespace vantiro::record
