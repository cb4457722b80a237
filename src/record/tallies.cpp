// tallies.cpp: the running counts, kept beside the rows and rebuilt from them.
#include "record/tallies.h"

#include "record/session.h"
#include "record/store.h"

namespace vantiro::record {

namespace {

constexpr long long kHourMs = 3600000;

}  // namespace

// The hour and the kind are computed the same way here and in kind_of.
#define VANTIRO_TALLY_SELECT                                                                                   \
  "SELECT at_ms - at_ms % 3600000, station, port, \"order\", \"operator\", operation || ':' || result || "     \
  "CASE WHEN port_fault = 1 THEN ':p' ELSE '' END || CASE WHEN maybe_written = 1 THEN ':m' ELSE '' END || " \
  "CASE WHEN rework_of <> 0 THEN ':r' ELSE '' END, COUNT(*), SUM(ms) FROM records GROUP BY 1, 2, 3, 4, 5, 6"

extern const char kTallyRebuild[] =
    "INSERT INTO tallies (hour_ms, station, port, \"order\", \"operator\", kind, n, ms) " VANTIRO_TALLY_SELECT;

extern const char kTalliesStep[] = R"(CREATE TABLE IF NOT EXISTS tallies (
  hour_ms INTEGER NOT NULL,
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  "order" TEXT NOT NULL,
  "operator" TEXT NOT NULL,
  kind TEXT NOT NULL,
  n INTEGER NOT NULL,
  ms INTEGER NOT NULL,
  PRIMARY KEY (hour_ms, station, port, "order", "operator", kind));
DELETE FROM tallies;
INSERT INTO tallies (hour_ms, station, port, "order", "operator", kind, n, ms) )" VANTIRO_TALLY_SELECT ";";

std::string kind_of(const Entry& e) {
  std::string k = std::string(operation_text[static_cast<int>(e.operation)]) + ":" + std::to_string(e.result);
  if (e.port_fault) k += ":p";
  if (e.maybe_written) k += ":m";
  if (e.rework_of != 0) k += ":r";
  return k;
}

bool tally(const Entry& e) {
  return run("INSERT INTO tallies (hour_ms, station, port, \"order\", \"operator\", kind, n, ms) "
             "VALUES ($1, $2, $3, $4, $5, $6, 1, $7) ON CONFLICT (hour_ms, station, port, \"order\", \"operator\", kind) "
             "DO UPDATE SET n = tallies.n + 1, ms = tallies.ms + excluded.ms",
             {store::int_param(e.at_ms - e.at_ms % kHourMs), store::text_param(e.station), store::text_param(e.port),
              store::text_param(e.run.order), store::text_param(e.run.operator_name), store::text_param(kind_of(e)),
              store::int_param(e.ms)});
}

Code reindex() {
  mod.reason.clear();
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  Transaction tx;
  if (!tx.ok() || !run("DELETE FROM tallies", {}) || !run(kTallyRebuild, {}) || !tx.commit()) return kUnreachable;
  return kOk;
}

}  // namespace vantiro::record
