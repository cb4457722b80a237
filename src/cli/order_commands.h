// order_commands.h: the work-order commands (order create, list, status,
// close, edit) and label, as entries of the command table.
//
//   order_commands   the table one level below `order`, as `record` has one
//   key_commands     the table below `key`: key create
//   define_label     the `label` command's entry
//   order_begin      write --step --order: the order's checks before the pager, its image into
//                    data_wri; -1 to go on, else the exit code (5 when complete or closed) after saying why
//   order_end        after the pager: its hook run and reported, exit 5 when the claim found the order's
//                    end; else code
//   order_status_json  `order status --json`'s object for a registration, its counts and what its ranges
//                    lost (no PIN hash): the same from the station's connection and the line view's reader
//   order_end_of     the end its counts, ranges and plan show: closed, complete, a range or the plan
//                    used up, else none
#pragma once
#include <array>
#include <nlohmann/json.hpp>
#include <vector>
#include <span>
#include <string>

#include "cli/commands.h"
#include "cli/headless.h"
#include "job/order_run.h"
#include "record/orders.h"
#include "record/plans.h"

namespace vantiro::cli {

// order create, list, status, close and edit.
struct OrderOptions {
  std::string name;                  // NAME
  std::string image;                 // --image FILE
  std::string serials;               // --serials FIRST-LAST
  std::string capcodes;              // --capcodes FIRST-LAST
  std::string plan;                  // create --plan PLAN.csv
  int quantity = -1;                 // --quantity N; -1 = not given
  bool lock = false;                 // create --lock
  bool sign = false;                 // create/edit --sign: sign an open order too
  std::string key = "supervisor.key"; // --key FILE: the supervisor's secret key that signs a locked order
  std::string hook_pass, hook_fail;  // --hook-pass / --hook-fail NAME; "none" in edit drops one
  std::string hook_admit;            // --hook-admit NAME: the gate before each write's data; "none" drops it
  int admit_deadline = -1;           // --admit-deadline S, 1..60; -1 = not given
  int delay = -1;                    // edit --delay N ($D); -1 = not given
  std::string rules;                 // edit --rules LETTERS ($R); "" = not given
  int step_serial = -1, step_capcodes = -1;  // edit --step-serial / --step-capcodes 0|1 ($S, $I); -1 = not given
  bool json = false;                 // --json
  const platform::Context* context = nullptr;  // the run's: VANTIRO_PIN, the record a new order names
};

struct LabelOptions {
  long long id = 0;                  // the record row
  bool zpl = false, text = false;    // --zpl / --text
};

std::span<const Command> order_commands();
std::span<const Command> key_commands();
Runner define_label(CLI::App* command, Setup& setup);
int order_begin(const TransferOptions& o, const Setup& s, job::OrderRun* run);
int order_next(job::OrderRun* run);
int order_end(job::OrderRun& run, const job::Outcome& t, int code);
// The spent rows holding the values of an order's serial range ([0]) and capcode range ([1]), as
// record::range_holders finds them over either connection; empty for a range the order has not.
using RangeHolders = std::array<std::vector<record::Entry>, 2>;
// plan: an order with a plan's figures (record/plans.h), else null.
nlohmann::ordered_json order_status_json(const job::Order& o, const record::OrderRow& row, const record::OrderCounts& n,
                                         const RangeHolders& held, const record::PlanFigures* plan);
job::End order_end_of(const job::Order& o, const record::OrderRow& row, const record::OrderCounts& n,
                      const RangeHolders& held, const record::PlanFigures* plan);

}  // namespace vantiro::cli
