// run_fields.h: what a row of an order run adds to a record row: the order, the
// operator, the job's SHA-256, the phase times, the hook's outcome, and the
// customer and plan row of an order that follows a customer's plan.
//
//   RunFields         the values; "" and nullopt on a row made outside an order
//   kRunSchemaStep    the migration that adds the columns and the orders table, keeping every row
//
// Their columns, JSON keys and CSV cells are fields of the entry's one table (columns.h).
#pragma once
#include <iterator>
#include <array>
#include <optional>
#include <string>

namespace vantiro::record {

// The phases of one transfer, each timed in ms.
enum class Phase : int { connect = 0, prepare, data, store, verify };
inline constexpr const char* phase_text[] = {"connect", "prepare", "data", "store", "verify"};
static_assert(std::size(phase_text) == static_cast<size_t>(Phase::verify) + 1, "one text per phase");
inline constexpr int kPhases = 5;

struct RunFields {
  std::string order;                        // the order's name; "" outside an order
  std::string operator_name;                // VANTIRO_OPERATOR or the name typed at the gang's start
  std::string job_sha256;                   // the image file's SHA-256, 64 hex digits
  std::array<std::optional<int>, kPhases> phase_ms;  // by Phase; nullopt when not timed
  std::optional<int> hook_status;           // the hook's exit status; nullopt when none ran
  std::string hook_text;                    // the first line of its stderr, or why it failed ("timeout after 10 s")
  std::string customer;                     // the plan row's customer; "" when none
  std::optional<int> plan_row;              // the plan row (1 the first) the pager's identity came from
};

extern const char kRunSchemaStep[];
extern const char kPlanColumnsStep[];  // the migration that adds customer and plan_row


}  // namespace vantiro::record
