// run_fields.cpp: the order run's columns of a record row, and their migration.
//
// The columns come with a migration step of their own: a store made by an
// older station keeps its rows, which read as rows made outside an order
// (empty texts, no phase times, no hook).
#include "record/run_fields.h"

namespace vantiro::record {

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

}  // namespace vantiro::record
