// order_run.h: one pager of a production run held to a work order.
//
// A station runs an order one pager at a time (write --step --order, each of
// the gang's workers). Before each pager the record says whether the order is
// still open and not yet complete, counted from the PASS rows of every
// station, and the image file must still hash to the order's SHA-256. The job
// then claims the identity as usual; the run admits it only inside the
// order's ranges and only while the PASS rows plus the pagers other stations
// have in flight ahead of it stay under the goal, so stations that share an
// order stop together at its count. Every row of the run carries the order,
// the operator, the image's SHA-256 and the phase times; after a stored PASS
// or FAIL the hook runs, and its outcome only ever reaches the row and a report.
//
//   RunCode / run_text  what open_run and next_pager found
//   open_run     loads NAME.order, takes the record's registration of it as what counts (its
//                ranges, quantity, settings and hooks as `order edit` left them), opens the
//                order's record, and applies its settings over the settings file's; a locked
//                order refuses a pacing given on the command line that is not its own
//   next_pager   kRunGo when the next pager may be written: open, not complete, the image
//                unchanged; the image is then in image::data_wri
//   without_order  a run of no order: the context's operator and the phase times in the row, its
//                VANTIRO_HOOK_PASS / VANTIRO_HOOK_FAIL hook after it
//   attach       the run's hooks into a job's: admit (an order's), the phase clock and the row's columns
//   after        runs the hook of a stored PASS or FAIL write; its report ("hook: timeout after
//                10 s"), "" when it did well or there was none
//   ended_text   end_text of the run's end once it stops
//   end_text     the one text of each End
//                after the run stops
//   begin_run    open_run, then next_pager: whether a run may start at all, *why what a station
//                says when it may not (ended_text for a complete or closed order)
//   run_exit     the exit code a run that may not start ends by: 5 complete or closed, 4 the
//                record, 2 anything else (write --step --order and the gang alike)
//
// An order with a customer's plan (job/plan.h) takes each pager's identity
// from the plan's first row that no spent row holds; the claim of its slot-0
// capcode is the claim of the row, so a row another station has in flight is
// stepped past to the next. Its rows carry the row's customer and number.
#pragma once
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/order.h"
#include "record/plans.h"
#include "record/record.h"

namespace vantiro::job {

enum RunCode : int {
  kRunGo = 0,
  kRunComplete,       // the goal is reached, or the ranges hold no free identity
  kRunClosed,
  kRunOrder,          // no such order here or in the record, or a file or registration that does not read
  kRunImage,          // the image changed or cannot be read
  kRunLocked,         // a locked order and a setting given that is not its own
  kRunRecord,         // the record is off or cannot be reached
  kRunUntrusted,      // a locked order whose signature this station does not trust (job/signing.h)
};
inline constexpr const char* run_text[] = {"", "complete", "closed", "no such order", "image changed",
                                           "locked", "record unavailable", "untrusted"};
static_assert(std::size(run_text) == kRunUntrusted + 1, "one text per run code");

// Why a run ends: one cause, one text (end_text) and one exit code (kExitOrderComplete), for the command
// line, the gang (which shows its worker's line) and `order status` alike.
enum class End : int { none = 0, complete, closed, serials_used_up, capcodes_used_up, plan_used_up, in_flight };
// Each end's name in JSON (`order status --json`, /api/orders: "end": {"cause": ...}).
inline constexpr const char* end_name[] = {"none",          "complete",     "closed",   "serials_used_up",
                                           "capcodes_used_up", "plan_used_up", "in_flight"};
static_assert(std::size(end_name) == static_cast<size_t>(End::in_flight) + 1, "one name per end");

struct OrderRun {
  static constexpr int kPhaseMarks = 6;
  Order order;                       // as registered in the record
  platform::Context context;         // the run's: its record target (the order's own when it names one), hooks
  std::string operator_name;         // kept with each row
  int done = 0;                      // PASS rows of all stations at the latest look
  bool range_end = false;            // admit found the identity past the goal or outside the ranges
  int in_flight = 0;                 // the run ended short of the goal: this many pagers of other stations fill it
  bool closed = false;
  // One pager's phase clock, in platform ms: the marks of each phase's start, -1 before.
  long long marks[kPhaseMarks] = {-1, -1, -1, -1, -1, -1};
  std::optional<record::Entry> row;  // the pager's row as stored
  std::vector<record::PlanRow> plan; // the order's plan as the record keeps it; empty without one
  std::set<int> plan_used;           // rows a spent row of the order holds, at the latest look
  size_t plan_at = 0;                // the plan row this pager takes
  image::Image plan_base{};          // the image each row goes into: the order's, before any row
  bool plan_end = false;             // no plan row is left for the pager
  End end = End::none;               // set when the run found its end
};

// delay_given: -d, -1 when not given. *why names the file or the field.
// The run's context is context, with the order's record target over the context's when the order names one.
RunCode open_run(const std::string& name, int delay_given, const platform::Context& context, OrderRun* run,
                 std::string* why);
RunCode next_pager(OrderRun& run, std::string* why);
OrderRun without_order(const platform::Context& context);
void attach(OrderRun& run, Hooks& hooks);
std::string after(OrderRun& run, const Outcome& o);
std::string ended_text(const OrderRun& run);
// The one text of each end: "order A1 complete: 10 of 10", "order A1 closed: 7 of 10", "order A1: serial range
// 00001-00012 used up at 9 of 10" (capcode range, plan likewise), "order A1: 9 of 10 done, 1 in flight on other
// stations"; "" for End::none.
std::string end_text(const Order& o, End end, long long done, long long in_flight = 0);
RunCode begin_run(const std::string& name, int delay_given, const platform::Context& context, OrderRun* run,
                  std::string* why);
int run_exit(RunCode c);

}  // namespace vantiro::job
