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
//
// An audit reads a pager and compares it with the record; its row's text is
// the outcome, which starts with its kind's words:
//   Audit / audit_text   the outcomes; audit_kind the kind of an audit row's text
//   audit_facts    what the record knows of a serial number and slot-0 capcode: a retire row, the PASS rows
//                  of new units with that serial, the newest row whose identity may be in a pager
//   settle         a maybe-written row whose image the pager was found to hold becomes a PASS, naming the
//                  audit row that found it; kNotFound when it is no maybe-written row (settled already)
#pragma once
#include <functional>
#include <iterator>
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
enum class Audit : int { matches = 0, differs, unknown, duplicate, retired, maybe_written };
inline constexpr int kAudits = 6;
// The names record summary counts them by, and the words an audit row's text starts with.
inline constexpr const char* audit_name[] = {"matches", "differs", "unknown", "duplicate", "retired", "maybe_written"};
inline constexpr const char* audit_words[] = {"matches row ",   "differs from row ",  "unknown to the record",
                                              "serial ",        "retired by row ",    "maybe written by row "};
static_assert(std::size(audit_name) == kAudits && std::size(audit_words) == kAudits, "one name and words per audit");
static_assert(static_cast<int>(Audit::maybe_written) + 1 == kAudits, "kAudits counts the audits");
int audit_kind(const std::string& text);  // Audit as int, -1 for none

struct AuditFacts {
  long long retired_by = 0;          // the retire row of the serial number, 0 none
  std::vector<long long> units;      // PASS rows of the serial number that are no rework: one pager each
  std::optional<Entry> newest;       // the newest PASS or maybe-written row holding the serial or capcode
};
Code audit_facts(const std::string& serial, const std::string& capcode, AuditFacts* out);
Code settle(long long id, const Image& held, long long audit_id);

std::string current_sql(const CurrentFilter& f, std::vector<store::Param>* params);
Code current_each(const CurrentFilter& f, const std::function<void(const Entry&)>& each_entry);

}  // namespace vantiro::record
