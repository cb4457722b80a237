// run_fields.h: what a row of an order run adds to a record row: the order, the
// operator, the job's SHA-256, the phase times, the hook's outcome, and the
// customer and plan row of an order that follows a customer's plan.
//
//   RunFields         the values; "" and nullopt on a row made outside an order
//   kRunColumns       their columns in the records table, in run_params' order
//   run_placeholders  ", $N, ..." for them, N = first
//   run_params        appends the values as statement parameters
//   run_from_row      reads them back from a row's cells, starting at first
//   add_run_json      adds their --json keys to a row object
//   run_from_json     reads those keys back; a missing one (an older station's spool line) as empty
//   kRunCsvHeader / run_csv   the same keys as CSV columns, and a row's cells (phase_ms as five
//                     numbers or blanks, separated by spaces), not yet quoted
//   kRunSchemaStep    the migration that adds the columns and the orders table, keeping every row
#pragma once
#include <iterator>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantiro::record {

namespace store {
struct Param;
}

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

// "order" and "operator" are SQL words: quoted wherever they are named.
inline constexpr char kRunColumns[] =
    "\"order\", \"operator\", job_sha256, connect_ms, prepare_ms, data_ms, store_ms, verify_ms, hook_status, hook_text, "
    "customer, plan_row";
extern const char kRunSchemaStep[];
extern const char kPlanColumnsStep[];  // the migration that adds customer and plan_row

std::string run_placeholders(int first);
void run_params(const RunFields& f, std::vector<store::Param>* p);
void run_from_row(const std::vector<std::optional<std::string>>& row, size_t first, RunFields* f);
void add_run_json(const RunFields& f, nlohmann::ordered_json* j);
bool run_from_json(const nlohmann::json& j, RunFields* f);  // false when a key is there but malformed
extern const char* const kRunCsvHeader;
std::vector<std::string> run_csv(const RunFields& f);

}  // namespace vantiro::record
