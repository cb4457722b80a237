// ledger.h: each pager as it stands now, for the handover to a paging terminal.
//
// A pager is its serial number; it stands as its newest PASS row says (a
// rework is a PASS too). The filters look at that row only: a pager written
// again under another order belongs to the later one.
//
//   handover_columns  record export's columns, named as `show --json` names the fields
//   CurrentFilter  --order, --customer, --since of record export
//   current_sql    the one SELECT of current_each, its parameters from the filter
//   current_each   each pager's newest PASS row, by serial number, handed over as it comes
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/store.h"

namespace vantiro::record {

struct CurrentFilter {
  std::string order;                 // "" any
  std::string customer;              // "" any
  std::optional<long long> since_ms; // only rows at or after
};

const std::vector<std::string>& handover_columns();
std::string current_sql(const CurrentFilter& f, std::vector<store::Param>* params);
Code current_each(const CurrentFilter& f, const std::function<void(const Entry&)>& each_entry);

}  // namespace vantiro::record
