// schema.cpp: the record's tables, as migration steps per backend, and the
// small helpers both backends share.
//
// A PASS is a write whose result is kPass. The partial indexes keep the guard's look-up
// of PASS rows cheap however long the record grows. A claim row is one live
// lease on one (kind, value); the primary key is what makes two claims of the
// same value impossible, on either backend.
#include <time.h>

#include "record/record.h"
#include "record/run_fields.h"
#include "record/tallies.h"
#include "record/store.h"
#include "record/views.h"

namespace vantiro::record::store {

Param null_param() { return Param{}; }
Param int_param(long long v) { return Param{Param::integer, v, {}}; }
Param text_param(std::string v) { return Param{Param::text, 0, std::move(v)}; }
Param blob_param(std::string bytes) { return Param{Param::blob, 0, std::move(bytes)}; }

std::string placeholder(std::vector<Param>& p, Param v) {
  p.push_back(std::move(v));
  return "$" + std::to_string(p.size());
}

long long mono_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Written once in SQLite's words; dialect() gives PostgreSQL its own types.
const char* const schema_steps[] = {
    R"(CREATE TABLE IF NOT EXISTS records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT NOT NULL UNIQUE,
  at TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  ms INTEGER NOT NULL,
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  mode TEXT NOT NULL,
  operation TEXT NOT NULL,
  result INTEGER NOT NULL,
  text TEXT NOT NULL,
  serial_no TEXT NOT NULL,
  cap0 TEXT NOT NULL, cap1 TEXT NOT NULL, cap2 TEXT NOT NULL,
  cap3 TEXT NOT NULL, cap4 TEXT NOT NULL, cap5 TEXT NOT NULL,
  image_sent BLOB,
  image_received BLOB,
  version_text TEXT);
CREATE INDEX IF NOT EXISTS records_at ON records (at_ms);
CREATE INDEX IF NOT EXISTS records_serial ON records (serial_no);
CREATE INDEX IF NOT EXISTS records_pass_cap0 ON records (cap0) WHERE {pass};
CREATE TABLE IF NOT EXISTS claims (
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  claimer TEXT NOT NULL,
  expires_ms INTEGER NOT NULL,
  PRIMARY KEY (kind, value));
CREATE INDEX IF NOT EXISTS claims_claimer ON claims (claimer);)",
    kRunSchemaStep,
    // Each port's live state for the line view; the stations keep it, the view reads it.
    live_ddl,
    // What the line view asks of a long record: the PASS rows by serial for the
    // duplicate banner, the writes by time for a period's figures and by
    // station for the whole record's, and a serial's writes in time order for
    // its first attempt. The time and station indexes cover the figures, so
    // they come from the index alone.
    R"(CREATE INDEX IF NOT EXISTS records_pass_serial ON records (serial_no) WHERE {pass};
CREATE INDEX IF NOT EXISTS records_write_at ON records (at_ms, station, port, result, ms, text) WHERE operation = 'write';
CREATE INDEX IF NOT EXISTS records_write_station ON records (station, result, text, at_ms, ms) WHERE operation = 'write';
CREATE INDEX IF NOT EXISTS records_write_serial ON records (serial_no, at_ms, id) WHERE operation = 'write';)",
    // A write that failed once its data block had begun may have left its
    // identity in the pager: its row guards that identity as a PASS does. A
    // claim is spent once its write's block begins; a spent claim never
    // lapses and is never taken again, not even by its own claimer, until
    // the row that guards its identity is stored. A port fault (the port could
    // not be opened, or failed) is no pager's FAIL, and is counted apart.
    R"(ALTER TABLE records ADD COLUMN maybe_written INTEGER NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS records_maybe_cap0 ON records (cap0) WHERE maybe_written = 1;
ALTER TABLE claims ADD COLUMN spent INTEGER NOT NULL DEFAULT 0;
ALTER TABLE records ADD COLUMN port_fault INTEGER NOT NULL DEFAULT 0;)",
    kPlanColumnsStep,
    // Every stored row, queued for the factory's systems, and each receiver's
    // progress through them (outbox.cpp): its cursor, and what it refused.
    R"(CREATE TABLE IF NOT EXISTS outbox (
  seq INTEGER PRIMARY KEY,
  record_id INTEGER NOT NULL UNIQUE,
  key TEXT NOT NULL UNIQUE,
  queued_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS outbox_sinks (
  sink TEXT PRIMARY KEY,
  through INTEGER NOT NULL,
  tries INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS outbox_dead (
  sink TEXT NOT NULL,
  seq INTEGER NOT NULL,
  answer TEXT NOT NULL,
  dead_ms INTEGER NOT NULL,
  PRIMARY KEY (sink, seq));)",
    // What a work order asks per pager: its PASS count and its newest PASS,
    // found by the order and the result and read newest first. The partial
    // index before it served none of them on SQLite, which cannot prove that
    // a bound name is not ''.
    R"(CREATE INDEX IF NOT EXISTS records_order_write ON records ("order", result, at_ms, id) WHERE operation = 'write';
DROP INDEX IF EXISTS records_order;)",
    // A rework writes a pager the record knows again, and is no new unit. A
    // release gives a slot-0 capcode back, so the guard may hand it out again;
    // a retired pager's serial number stays spent.
    R"(ALTER TABLE records ADD COLUMN rework_of INTEGER NOT NULL DEFAULT 0;
ALTER TABLE records ADD COLUMN released_for INTEGER NOT NULL DEFAULT 0;
ALTER TABLE records ADD COLUMN note TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS records_release_cap0 ON records (cap0) WHERE operation = 'release';)",
    // A spent claim lapses once its claimer stops renewing it; each claim
    // looks for those to settle them as maybe_written rows. One that an older
    // station meant never to lapse is of a write long over: it lapses now.
    R"(CREATE INDEX IF NOT EXISTS claims_spent_expiry ON claims (expires_ms) WHERE spent = 1;
UPDATE claims SET expires_ms = 0 WHERE spent = 1 AND expires_ms >= 4000000000000000;)",
    // An audit reads a pager and compares it with the record; the summary counts them by outcome.
    R"(CREATE INDEX IF NOT EXISTS records_audit ON records (at_ms, text) WHERE operation = 'audit';)",
    // The running counts the summaries read (record/tallies.h), counted from every row already in.
    kTalliesStep,
    // Who changed which setting of an order, when, from what to what: an
    // edited order's run is traceable to the edit, not only to its last text.
    R"(CREATE TABLE IF NOT EXISTS order_changes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  station TEXT NOT NULL,
  operator TEXT NOT NULL,
  setting TEXT NOT NULL,
  old_value TEXT NOT NULL,
  new_value TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS order_changes_name ON order_changes (name, id);)",
    // A locked order's PIN hash leaves the order's text for a table of its own,
    // which no view query reads; on PostgreSQL in a schema of its own, which a
    // role granted the record's tables cannot see. A guess at a short PIN costs
    // well under a second, so whoever can read the hash can find the PIN.
    "{pins_step}",
    // The tallies by text too, with each serial number's first try, and the duplicates raised as
    // each PASS is stored (record/tallies.h): the summaries read these, never every row.
    kTalliesTextStep,
    kDuplicateCountsStep,
};
const int schema_step_count = sizeof schema_steps / sizeof schema_steps[0];

std::string pass_condition() { return "operation = 'write' AND result = " + std::to_string(kPass); }

std::string spent_condition() { return "((" + pass_condition() + ") OR maybe_written = 1)"; }

namespace {

// An order text that is not JSON at all is left as it is: the stations refuse it already.
constexpr const char* kPinsSqlite = R"(CREATE TABLE IF NOT EXISTS order_pins (
  name TEXT PRIMARY KEY,
  hash TEXT NOT NULL);
INSERT OR IGNORE INTO order_pins (name, hash) SELECT name, json_extract(json, '$.pin') FROM orders
  WHERE CASE WHEN json_valid(json) THEN json_type(json, '$.pin') = 'text' ELSE 0 END;
UPDATE orders SET json = json_remove(json, '$.pin')
  WHERE CASE WHEN json_valid(json) THEN json_type(json, '$.pin') IS NOT NULL ELSE 0 END;)";

// The schema is the record's own with "_supervisor" after it, so that two records of one
// database (two schemas) keep their PINs apart. A station's role that may not make a schema
// (it does not own the database) keeps the table beside the record's, for its owner to guard.
constexpr const char* kPinsPostgres = R"(DO $pins$
DECLARE s TEXT := current_schema() || '_supervisor'; r RECORD; j JSONB;
BEGIN
  BEGIN
    EXECUTE format('CREATE SCHEMA IF NOT EXISTS %I', s);
    EXECUTE format('REVOKE ALL ON SCHEMA %I FROM PUBLIC', s);
  EXCEPTION WHEN insufficient_privilege THEN
    s := current_schema();
  END;
  EXECUTE format('CREATE TABLE IF NOT EXISTS %I.order_pins (name TEXT PRIMARY KEY, hash TEXT NOT NULL)', s);
  EXECUTE format('REVOKE ALL ON %I.order_pins FROM PUBLIC', s);
  FOR r IN SELECT name, json FROM orders LOOP
    BEGIN
      j := r.json::jsonb;
    EXCEPTION WHEN others THEN
      CONTINUE;
    END;
    IF jsonb_typeof(j -> 'pin') = 'string' THEN
      EXECUTE format('INSERT INTO %I.order_pins (name, hash) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING', s)
        USING r.name, j ->> 'pin';
    END IF;
    IF j ? 'pin' THEN
      UPDATE orders SET json = (j - 'pin')::text WHERE name = r.name;
    END IF;
  END LOOP;
END
$pins$;)";

}  // namespace

std::string dialect(const char* sql, bool postgres) {
  if (std::string(sql) == "{pins_step}") return postgres ? kPinsPostgres : kPinsSqlite;
  std::string s = sql;
  const std::string pass = "{pass}";
  for (size_t at = s.find(pass); at != std::string::npos; at = s.find(pass, at)) s.replace(at, pass.size(), pass_condition());
  if (!postgres) return s;
  struct Swap {
    const char* from;
    const char* to;
  };
  constexpr Swap kSwaps[] = {
      {"INTEGER PRIMARY KEY AUTOINCREMENT", "BIGSERIAL PRIMARY KEY"},
      {"INTEGER", "BIGINT"},
      {"BLOB", "BYTEA"},
  };
  for (const Swap& w : kSwaps) {
    const std::string from = w.from;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + std::string(w.to).size()))
      s.replace(at, from.size(), w.to);
  }
  return s;
}

}  // namespace vantiro::record::store
