// orders.h: work orders registered in the record, so that every station of a
// line sees the same order, and their counts, which come from the record's
// PASS rows so that stations share one count.
//
// The record keeps an order as its JSON text; what the text means is the job
// layer's (job/order.h). Each call waits no longer than kDeadlineMs, like the
// rest of the record.
//
//   register_order  adds a registration, with its plan's rows (record/plans.h) and a locked order's
//                   PIN hash in the same transaction; kTaken when the name is registered already
//   order_pin       a locked order's PIN hash, kept apart from its text: in order_pins, on PostgreSQL in
//                   the schema SCHEMA_supervisor beside the record's, which no view query reads; kNotFound
//                   when it has none
//   update_order    replaces an open order's JSON if it is still what the caller read, with an audit
//                   line per changed setting in the same transaction; kTaken when it changed
//                   meanwhile, kNotFound when none is open by that name
//   order_changes   the order's audit lines, oldest first
//   close_order     closes it as of now; closing a closed order is kOk; kNotFound
//   find_order      one registration; kNotFound
//   list_orders     every registration, oldest first
//   order_passes    the order's PASS rows over all stations (the count a run stops at)
//   order_counts    PASS and FAIL writes of the order, in total and by station, reworks apart; first-pass yield
//   find_row        one record row by id; kNotFound
//   set_hook        a hook's outcome into a stored row; kNotFound
//   last_order_pass the order's newest PASS row of any station; kNotFound before the first
//   range_holders   the spent rows holding a range's values: the identities an order's range has lost
//   range_holders_with  the same on the caller's connection (a reader's)
//   claims_before   other claimers' live claims of kind ("serial_no", "capcode") from first up to
//                   value (not included), numbers compared as numbers: the pagers in flight ahead of value
//
// For a reader with a connection of its own (record/views.h), the same SQL and sums:
//   kOrderListSql     list_orders' query
//   order_from_cells  one row of kOrderListSql as an OrderRow
//   order_counts_with order_counts on the caller's connection (record/summary.h)
//   order_figures_with order_counts and range_holders of many orders at once: a few statements for
//                     them all, not a few per order (a page of a hundred open orders asks them all)
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/summary.h"

namespace vantiro::record {

struct OrderRow {
  std::string name;
  std::string json;          // the order as its file holds it
  long long created_ms = 0;
  bool closed = false;
  long long closed_ms = 0;   // 0 while open
};

struct OrderTally {
  std::string station;       // "" for the total
  int done = 0;              // PASS writes
  int failed = 0;            // other writes
  int reworks = 0;           // rework writes (rework_of set): no new unit, in neither count above
  double yield_pct = 0;      // done / (done + failed) * 100
  std::string last_serial;   // of the newest PASS, "" before the first
};

struct OrderCounts {
  OrderTally total;
  std::vector<OrderTally> stations;  // by station name
  int serials_tried = 0;             // distinct serial numbers written
  int first_pass = 0;                // of those, the ones whose first write was a PASS
  double first_pass_pct = 0;         // first_pass / serials_tried * 100
};

// One changed setting of an order: who, where, when, from what to what.
struct OrderChange {
  std::string setting;        // "$D", "quantity", "image", ...
  std::string was, now;       // as `order status` shows them
  std::string operator_name;  // "" none given
  std::string station;        // update_order fills it: the station that changed it
  long long at_ms = 0;        // update_order fills it: when
};

// One row of a customer's plan (record/plans.h).
struct PlanRow {
  int row = 0;                          // 1 the first row after the header
  int line = 0;                         // the plan file's line it came from
  std::string serial_no;                // five digits, "" when the order's range or image gives it
  std::array<std::string, 6> capcodes;  // as the form shows them; "" keeps the image's
  std::string customer;
};

Code register_order(const OrderRow& o, const std::vector<PlanRow>& plan = {},
                    const std::string& pin_hash = "");  // kOk, kTaken, kOff, kUnreachable
Code order_pin(const std::string& name, std::string* hash);
// kTaken when the registration is no longer `was` (changed meanwhile): nothing changed.
Code update_order(const std::string& name, const std::string& was, const std::string& json,
                  const std::vector<OrderChange>& changes = {});
Code order_changes(const std::string& name, std::vector<OrderChange>* out);  // kOk (none: empty), kOff, kUnreachable
Code close_order(const std::string& name);
Code find_order(const std::string& name, OrderRow* out);
Code list_orders(std::vector<OrderRow>* out);
Code order_passes(const std::string& name, int* out);
Code order_counts(const std::string& name, OrderCounts* out);
Code find_row(long long id, Entry* out);
Code set_hook(long long id, int status, const std::string& text);
Code last_order_pass(const std::string& name, Entry* out);
// The oldest spent row (a PASS, or maybe_written) of each serial number (serial), else each slot-0 capcode,
// from first to last, ordered by value; a capcode released since is left out. kOk, kOff, kUnreachable.
Code range_holders(bool serial, long long first, long long last, std::vector<Entry>* out);
// The same over the caller's connection (record/summary.h's Exec), for a reader of its own.
Code range_holders_with(const Exec& exec, bool serial, long long first, long long last, std::vector<Entry>* out);
Code claims_before(const std::string& kind, const std::string& first, const std::string& value,
                   const std::string& claimer, int* out);

// One order as a page asks about it: its name and the ranges it has (first > last: none).
struct OrderAsk {
  std::string name;
  long long serial_first = 0, serial_last = -1;
  long long capcode_first = 0, capcode_last = -1;
};
// What a page shows of an order: its counts, and each range's holders as range_holders gives them.
struct OrderFigures {
  OrderCounts counts;
  std::array<std::vector<Entry>, 2> held;  // [0] serial numbers, [1] slot-0 capcodes
};
// The figures of every order asked, in that order. kOk, kOff, kUnreachable.
Code order_figures_with(const Exec& exec, const std::vector<OrderAsk>& asks, std::vector<OrderFigures>* out);

extern const char kOrderListSql[];
OrderRow order_from_cells(const std::vector<std::optional<std::string>>& row);

}  // namespace vantiro::record
