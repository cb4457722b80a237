// run_fields.cpp: the order run's columns of a record row, and their migration.
//
// The columns come with a migration step of their own: a store made by an
// older station keeps its rows, which read as rows made outside an order
// (empty texts, no phase times, no hook).
#include "record/run_fields.h"

#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "record/store.h"

namespace vantiro::record {

constexpr int kRunColumnCount = 12;

// An array, not a pointer: the schema steps that list it stay constant data.
extern const char kRunSchemaStep[] = R"(ALTER TABLE records ADD COLUMN "order" TEXT NOT NULL DEFAULT '';
ALTER TABLE records ADD COLUMN "operator" TEXT NOT NULL DEFAULT '';
ALTER TABLE records ADD COLUMN job_sha256 TEXT NOT NULL DEFAULT '';
ALTER TABLE records ADD COLUMN connect_ms INTEGER;
ALTER TABLE records ADD COLUMN prepare_ms INTEGER;
ALTER TABLE records ADD COLUMN data_ms INTEGER;
ALTER TABLE records ADD COLUMN store_ms INTEGER;
ALTER TABLE records ADD COLUMN verify_ms INTEGER;
ALTER TABLE records ADD COLUMN hook_status INTEGER;
ALTER TABLE records ADD COLUMN hook_text TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS records_order ON records ("order") WHERE "order" <> '';
CREATE TABLE IF NOT EXISTS orders (
  name TEXT PRIMARY KEY,
  json TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  closed INTEGER NOT NULL DEFAULT 0,
  closed_ms INTEGER);)";

// A customer's plan came later, with a step of its own: its rows are kept
// with their order, and each record row says which plan row it used. The
// indexes find a plan's used rows, and every row of one capcode for a unit's
// history (the serial number has its own index from the start).
extern const char kPlanColumnsStep[] = R"(ALTER TABLE records ADD COLUMN customer TEXT NOT NULL DEFAULT '';
ALTER TABLE records ADD COLUMN plan_row INTEGER;
CREATE INDEX IF NOT EXISTS records_plan ON records ("order", plan_row) WHERE plan_row IS NOT NULL;
CREATE INDEX IF NOT EXISTS records_cap0 ON records (cap0);
CREATE TABLE IF NOT EXISTS plan_rows (
  "order" TEXT NOT NULL,
  row_no INTEGER NOT NULL,
  line INTEGER NOT NULL,
  serial_no TEXT NOT NULL,
  cap0 TEXT NOT NULL, cap1 TEXT NOT NULL, cap2 TEXT NOT NULL,
  cap3 TEXT NOT NULL, cap4 TEXT NOT NULL, cap5 TEXT NOT NULL,
  customer TEXT NOT NULL,
  PRIMARY KEY ("order", row_no));)";

const char* const kRunCsvHeader = "order,operator,job_sha256,phase_ms,hook_status,hook_text,customer,plan_row";

std::vector<std::string> run_csv(const RunFields& f) {
  std::string phases;
  bool timed = false;
  for (const std::optional<int>& ms : f.phase_ms) timed = timed || ms.has_value();
  for (int k = 0; timed && k < kPhases; ++k) {
    if (k) phases += ' ';
    if (f.phase_ms[k]) phases += std::to_string(*f.phase_ms[k]);
  }
  return {f.order,     f.operator_name, f.job_sha256, phases, f.hook_status ? std::to_string(*f.hook_status) : "",
          f.hook_text, f.customer,      f.plan_row ? std::to_string(*f.plan_row) : ""};
}

std::string run_placeholders(int first) {
  std::string s;
  for (int i = 0; i < kRunColumnCount; ++i) s += ", $" + std::to_string(first + i);
  return s;
}

void run_params(const RunFields& f, std::vector<store::Param>* p) {
  auto opt = [](const std::optional<int>& v) { return v ? store::int_param(*v) : store::null_param(); };
  p->push_back(store::text_param(f.order));
  p->push_back(store::text_param(f.operator_name));
  p->push_back(store::text_param(f.job_sha256));
  for (const std::optional<int>& ms : f.phase_ms) p->push_back(opt(ms));
  p->push_back(opt(f.hook_status));
  p->push_back(store::text_param(f.hook_text));
  p->push_back(store::text_param(f.customer));
  p->push_back(opt(f.plan_row));
}

void run_from_row(const std::vector<std::optional<std::string>>& row, size_t first, RunFields* f) {
  *f = RunFields{};
  if (row.size() < first + kRunColumnCount) return;
  auto text = [&](size_t c) { return row[first + c].value_or(""); };
  auto opt = [&](size_t c) { return row[first + c] ? std::optional<int>(std::atoi(row[first + c]->c_str())) : std::nullopt; };
  f->order = text(0);
  f->operator_name = text(1);
  f->job_sha256 = text(2);
  for (int k = 0; k < kPhases; ++k) f->phase_ms[k] = opt(3 + k);
  f->hook_status = opt(8);
  f->hook_text = text(9);
  f->customer = text(10);
  f->plan_row = opt(11);
}

void add_run_json(const RunFields& f, nlohmann::ordered_json* j) {
  using nlohmann::ordered_json;
  (*j)["order"] = f.order;
  (*j)["operator"] = f.operator_name;
  (*j)["job_sha256"] = f.job_sha256;
  ordered_json phases = ordered_json::object();
  for (int k = 0; k < kPhases; ++k) phases[phase_text[k]] = f.phase_ms[k] ? ordered_json(*f.phase_ms[k]) : ordered_json(nullptr);
  (*j)["phase_ms"] = phases;
  (*j)["hook_status"] = f.hook_status ? ordered_json(*f.hook_status) : ordered_json(nullptr);
  (*j)["hook_text"] = f.hook_text;
  (*j)["customer"] = f.customer;
  (*j)["plan_row"] = f.plan_row ? ordered_json(*f.plan_row) : ordered_json(nullptr);
}

namespace {

// An int from JSON, refusing what get<int>() would cut or, for a float, make undefined.
int int_of(const nlohmann::json& v) {
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<unsigned long long>() > INT_MAX))
    throw nlohmann::json::type_error::create(302, "not an int", &v);
  const long long n = v.get<long long>();
  if (n < INT_MIN || n > INT_MAX) throw nlohmann::json::type_error::create(302, "out of range", &v);
  return static_cast<int>(n);
}

}  // namespace

bool run_from_json(const nlohmann::json& j, RunFields* f) {
  try {
    RunFields r;
    r.order = j.value("order", "");
    r.operator_name = j.value("operator", "");
    r.job_sha256 = j.value("job_sha256", "");
    if (const auto p = j.find("phase_ms"); p != j.end() && !p->is_null()) {
      if (!p->is_object()) return false;
      for (int k = 0; k < kPhases; ++k)
        if (const auto v = p->find(phase_text[k]); v != p->end() && !v->is_null()) r.phase_ms[k] = int_of(*v);
    }
    if (const auto h = j.find("hook_status"); h != j.end() && !h->is_null()) r.hook_status = int_of(*h);
    r.hook_text = j.value("hook_text", "");
    r.customer = j.value("customer", "");
    if (const auto p = j.find("plan_row"); p != j.end() && !p->is_null()) r.plan_row = int_of(*p);
    *f = std::move(r);
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace vantiro::record
