// summary.h: the production figures and the duplicates, one query set for every reader.
//
// Every figure but the maybe-written rows comes from the running counts (record/tallies.h), so
// a summary costs the hours it covers, not the rows.
//
// The station's own record (record::summarize, `record summary`) and the line
// view's reader (record::summary, /api/summary) make them from the same SQL
// and the same tally; each runs the statements on its own connection.
//
//   Exec            runs one statement on the caller's connection: kOk with the rows, or why not
//   summarize_with  the write figures per station and in total, each order's first-pass yield
//                   and the maybe-written rows; port faults are counted apart from the attempts
//   duplicates_with PASS rows sharing a serial number or slot-0 capcode, over the whole record, the
//                   first kDuplicatesListed values of each field, and the counts of them all; an
//                   empty identity is no identity, so it is never a duplicate
//   shift_with      per hour from from_ms: attempts, PASS, first tries and their PASS (record/views.h)
//   pareto_with     FAIL rows (no port faults) by text and by "station port", most first
//   counters_with   write rows per station, port, result and port fault, with their maybe-written ones
//   order_counts_with one order's figures (record/orders.h), from the order's tallies
//   tally_source    a FROM item of the tallies' columns over [since, until): the whole hours from
//                   the tallies (without either bound, the whole record's from tally_totals), the
//                   cut hours from their rows; its parameters go to p
//   outbox_with     each receiver's lag at now and its dead rows (record/outbox.h); with no receiver
//                   yet, one of sink "" holding every queued row
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/store.h"

namespace vantiro::record {

struct Hour;         // record/views.h
struct Bar;          // record/views.h
struct Counter;      // record/views.h
struct OrderCounts;  // record/orders.h

using Exec = std::function<Code(const std::string& sql, const std::vector<store::Param>& params,
                                std::vector<store::Row>* rows)>;

// Only the writes at or after since_ms, of that order and by that operator ("" any).
struct SummaryFilter {
  std::optional<long long> since_ms;
  std::string order;
  std::string operator_name;
};

// Fills stations, total, orders and maybe_written of *out; leaves the rest as it is.
Code summarize_with(const Exec& run, const SummaryFilter& f, Summary* out);
Code duplicates_with(const Exec& run, std::vector<Duplicate>* out, DuplicateTotals* totals);
Code shift_with(const Exec& run, long long from_ms, int hours, std::vector<Hour>* out);
Code pareto_with(const Exec& run, std::optional<long long> since_ms, std::optional<long long> until_ms,
                 std::vector<Bar>* by_text, std::vector<Bar>* by_port);
Code counters_with(const Exec& run, std::vector<Counter>* out);
Code order_counts_with(const Exec& run, const std::string& name, OrderCounts* out);
std::string tally_source(std::optional<long long> since_ms, std::optional<long long> until_ms,
                         std::vector<store::Param>& p);
Code outbox_with(const Exec& run, long long now, std::vector<OutboxLag>* out);

}  // namespace vantiro::record
