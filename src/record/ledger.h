// ledger.h: each pager as it stands now, for the handover to a paging terminal.
//
// A pager is its serial number; it stands as its newest PASS row says (a
// rework is a PASS too), unless a retire row says it has gone. The filters look at that row only: a pager written
// again under another order belongs to the later one.
//
//   kHandoverColumns  record export's columns, named as `show --json` names the fields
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

inline constexpr const char* kHandoverColumns[] = {
    "id",           "serial_no",    "capcode[0]",  "capcode[1]",  "capcode[2]",  "capcode[3]",  "capcode[4]",
    "capcode[5]",   "slot_on[0]",   "slot_on[1]",  "slot_on[2]",  "slot_on[3]",  "slot_on[4]",  "slot_on[5]",
    "slot_set[0]",  "slot_set[1]",  "slot_set[2]", "slot_set[3]", "slot_set[4]", "slot_set[5]", "rules",
    "frame1",       "frame2",       "phase_no",    "version_text", "order",      "customer",    "operator",
    "station",      "at",           "job_sha256"};
std::string current_sql(const CurrentFilter& f, std::vector<store::Param>* params);
Code current_each(const CurrentFilter& f, const std::function<void(const Entry&)>& each_entry);

}  // namespace vantiro::record
