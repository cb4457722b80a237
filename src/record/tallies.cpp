// tallies.cpp: the running counts and the duplicates, kept beside the rows and rebuilt from them.
#include "record/tallies.h"

#include "record/guarded.h"
#include "record/session.h"
#include "record/store.h"

namespace vantiro::record {

namespace {

constexpr long long kHourMs = 3600000;
static_assert(kPass == 7, "the duplicates' SQL below names a PASS by its code");

}  // namespace

// The kind is computed the same way here and in kind_of.
#define VANTIRO_TALLY_KIND                                                                                \
  "operation || ':' || result || CASE WHEN port_fault = 1 THEN ':p' ELSE '' END || CASE WHEN maybe_written " \
  "= 1 THEN ':m' ELSE '' END || CASE WHEN rework_of <> 0 THEN ':r' ELSE '' END"

// A first try, as tally() marks it: no older write of the same serial number in the same order that
// was tried (no port fault, no rework). Ties in time go by id, as the rows are listed.
#define VANTIRO_TALLY_FIRST                                                                                       \
  "CASE WHEN operation = 'write' AND port_fault = 0 AND rework_of = 0 AND serial_no <> '' AND NOT EXISTS (SELECT " \
  "1 FROM records e WHERE e.operation = 'write' AND e.serial_no = records.serial_no AND e.\"order\" = "           \
  "records.\"order\" AND e.port_fault = 0 AND e.rework_of = 0 AND (e.at_ms < records.at_ms OR (e.at_ms = "        \
  "records.at_ms AND e.id < records.id))) THEN 1 ELSE 0 END"

#define VANTIRO_TALLY_COLUMNS "hour_ms, station, port, \"order\", \"operator\", kind, text, n, ms, first_ms, last_ms, firsts"

#define VANTIRO_TALLY_SELECT                                                                                   \
  "SELECT at_ms - at_ms % 3600000, station, port, \"order\", \"operator\", " VANTIRO_TALLY_KIND ", text, "      \
  "COUNT(*), SUM(ms), MIN(at_ms), MAX(at_ms + ms), SUM(" VANTIRO_TALLY_FIRST ") FROM records GROUP BY 1, 2, 3, " \
  "4, 5, 6, 7"

// Which PASS rows hold a value for the duplicates. A rework holds the identity it ends with, but its
// pager's older rows hold that already, except for the capcode a reassign gave it, which the release
// of the old one names (released_for). A serial number stays with its pager, so only a new unit holds
// one. A capcode handed out before its release is no longer held by that row.
#define VANTIRO_SERIAL_HOLDERS " AND rework_of = 0"
#define VANTIRO_CAPCODE_HOLDERS                                                                                   \
  " AND (rework_of = 0 OR EXISTS (SELECT 1 FROM records rs WHERE rs.operation = 'release' AND rs.released_for = " \
  "records.id)) AND id > (SELECT COALESCE(MAX(rel.id), 0) FROM records rel WHERE rel.operation = 'release' AND "  \
  "rel.cap0 = records.cap0)"

// Every PASS row holding a value (as `held` says) that another such row holds as well.
#define VANTIRO_DUPLICATES_OF(field, col, held)                                                                    \
  "SELECT '" field "', " col ", id FROM records WHERE operation = 'write' AND result = 7 AND " col " <> ''" held \
  " AND " col " IN (SELECT " col " FROM records WHERE operation = 'write' AND result = 7 AND " col " <> ''" held  \
  " GROUP BY " col " HAVING COUNT(*) > 1)"
#define VANTIRO_DUPLICATES_SELECT                                                                               \
  VANTIRO_DUPLICATES_OF("serial_no", "serial_no", VANTIRO_SERIAL_HOLDERS) " UNION ALL " VANTIRO_DUPLICATES_OF( \
      "capcode", "cap0", VANTIRO_CAPCODE_HOLDERS)
#define VANTIRO_DUPLICATE_COUNTS                                                                             \
  "INSERT INTO duplicate_counts (field, dup_values, dup_rows) SELECT field, COUNT(DISTINCT value), COUNT(*) " \
  "FROM duplicates GROUP BY field"


#define VANTIRO_TOTALS_REBUILD                                                                                   \
  "INSERT INTO tally_totals (station, port, \"order\", \"operator\", kind, text, n, ms, first_ms, last_ms, firsts) " \
  "SELECT station, port, \"order\", \"operator\", kind, text, SUM(n), SUM(ms), MIN(first_ms), MAX(last_ms), "         \
  "SUM(firsts) FROM tallies GROUP BY 1, 2, 3, 4, 5, 6"



extern const char kReindexScript[] =
    "DELETE FROM tallies; INSERT INTO tallies (" VANTIRO_TALLY_COLUMNS ") " VANTIRO_TALLY_SELECT
    "; DELETE FROM tally_totals; " VANTIRO_TOTALS_REBUILD "; DELETE FROM duplicates; INSERT INTO duplicates (field, "
    "value, record_id) " VANTIRO_DUPLICATES_SELECT "; DELETE FROM duplicate_counts; " VANTIRO_DUPLICATE_COUNTS ";";

// As the first stores made it; the next step replaces it.
extern const char kTalliesStep[] = R"(CREATE TABLE IF NOT EXISTS tallies (
  hour_ms INTEGER NOT NULL,
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  "order" TEXT NOT NULL,
  "operator" TEXT NOT NULL,
  kind TEXT NOT NULL,
  n INTEGER NOT NULL,
  ms INTEGER NOT NULL,
  PRIMARY KEY (hour_ms, station, port, "order", "operator", kind));)";

// The texts let a failure's Pareto and the summary's failures come from the tallies; the first and last
// times give a station's rate; the first tries give the first-pass yields.
extern const char kTalliesTextStep[] = R"(DROP TABLE IF EXISTS tallies;
CREATE TABLE tallies (
  hour_ms INTEGER NOT NULL,
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  "order" TEXT NOT NULL,
  "operator" TEXT NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  n INTEGER NOT NULL,
  ms INTEGER NOT NULL,
  first_ms INTEGER NOT NULL,
  last_ms INTEGER NOT NULL,
  firsts INTEGER NOT NULL,
  PRIMARY KEY (hour_ms, station, port, "order", "operator", kind, text));
CREATE INDEX IF NOT EXISTS records_write_serial_order ON records (serial_no, "order", at_ms, id) WHERE operation = 'write';
CREATE INDEX IF NOT EXISTS records_maybe_at ON records (at_ms, id) WHERE maybe_written = 1;
INSERT INTO tallies ()" VANTIRO_TALLY_COLUMNS ") " VANTIRO_TALLY_SELECT R"(;
CREATE TABLE IF NOT EXISTS tally_totals (
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  "order" TEXT NOT NULL,
  "operator" TEXT NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  n INTEGER NOT NULL,
  ms INTEGER NOT NULL,
  first_ms INTEGER NOT NULL,
  last_ms INTEGER NOT NULL,
  firsts INTEGER NOT NULL,
  PRIMARY KEY (station, port, "order", "operator", kind, text));
CREATE INDEX IF NOT EXISTS tally_totals_order ON tally_totals ("order");
DELETE FROM tally_totals;
)" VANTIRO_TOTALS_REBUILD R"(;
CREATE TABLE IF NOT EXISTS duplicates (
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  record_id INTEGER NOT NULL,
  PRIMARY KEY (field, value, record_id));
DELETE FROM duplicates;
INSERT INTO duplicates (field, value, record_id) )" VANTIRO_DUPLICATES_SELECT ";";

// A release now ends the duplicates of its capcode where they are kept, and each field's counts are
// kept beside them, so a banner reads two rows.
extern const char kDuplicateCountsStep[] = R"(DELETE FROM duplicates;
INSERT INTO duplicates (field, value, record_id) )" VANTIRO_DUPLICATES_SELECT R"(;
CREATE TABLE IF NOT EXISTS duplicate_counts (
  field TEXT PRIMARY KEY,
  dup_values INTEGER NOT NULL,
  dup_rows INTEGER NOT NULL);
DELETE FROM duplicate_counts;
)" VANTIRO_DUPLICATE_COUNTS ";";

std::string tally_rows(const std::string& hour, const std::string& where) {
  return "SELECT " + hour + " AS hour_ms, station, port, \"order\", \"operator\", " VANTIRO_TALLY_KIND
         " AS kind, text, COUNT(*) AS n, SUM(ms) AS ms, MIN(at_ms) AS first_ms, MAX(at_ms + ms) AS last_ms, "
         "SUM(" VANTIRO_TALLY_FIRST ") AS firsts FROM records" + where + " GROUP BY 1, 2, 3, 4, 5, 6, 7";
}

std::string kind_of(const Entry& e) {
  std::string k = std::string(operation_text[static_cast<int>(e.operation)]) + ":" + std::to_string(e.result);
  if (e.port_fault) k += ":p";
  if (e.maybe_written) k += ":m";
  if (e.rework_of != 0) k += ":r";
  return k;
}

namespace {

std::vector<store::Param> key_of(const Entry& e) {
  return {store::int_param(e.at_ms - e.at_ms % kHourMs), store::text_param(e.station),  store::text_param(e.port),
          store::text_param(e.run.order),               store::text_param(e.run.operator_name),
          store::text_param(kind_of(e)),                store::text_param(e.text)};
}

constexpr const char* kKeyIs =
    "hour_ms = $1 AND station = $2 AND port = $3 AND \"order\" = $4 AND \"operator\" = $5 AND kind = $6 AND text = $7";

constexpr const char* kTotalKeyIs =
    "station = $1 AND port = $2 AND \"order\" = $3 AND \"operator\" = $4 AND kind = $5 AND text = $6";

// Whether e is its serial number's first try in its order; if an older row held the mark, it loses it.
bool first_try(const Entry& e, bool* first) {
  *first = false;
  if (e.operation != Operation::write || e.port_fault || e.rework_of != 0 || e.serial_no.empty()) return true;
  std::vector<store::Row> rows;
  if (!run(std::string("SELECT ") + kColumns +
               " FROM records WHERE operation = 'write' AND serial_no = $1 AND \"order\" = $2 AND port_fault = 0 AND "
               "rework_of = 0 AND id <> $3 ORDER BY at_ms, id LIMIT 1",
           {store::text_param(e.serial_no), store::text_param(e.run.order), store::int_param(e.id)}, &rows))
    return false;
  if (rows.empty()) return *first = true;
  const Entry held = entry_of(rows[0]);
  if (held.at_ms < e.at_ms || (held.at_ms == e.at_ms && held.id < e.id)) return true;
  // A row drained late, older than the one counted first: the mark moves to it.
  *first = true;
  std::vector<store::Param> key = key_of(held);
  if (!run(std::string("UPDATE tallies SET firsts = firsts - 1 WHERE ") + kKeyIs, key)) return false;
  key.erase(key.begin());
  return run(std::string("UPDATE tally_totals SET firsts = firsts - 1 WHERE ") + kTotalKeyIs, key);
}

// Adds to a field's count of duplicated values and of the rows holding them.
bool count_duplicates(const char* field, long long values, long long rows) {
  return run("INSERT INTO duplicate_counts (field, dup_values, dup_rows) VALUES ($1, $2, $3) ON CONFLICT (field) DO "
             "UPDATE SET dup_values = duplicate_counts.dup_values + excluded.dup_values, dup_rows = "
             "duplicate_counts.dup_rows + excluded.dup_rows",
             {store::text_param(field), store::int_param(values), store::int_param(rows)});
}

// The same held conditions as the rebuild's, for kGuarded[g].
constexpr const char* kHolders[] = {VANTIRO_SERIAL_HOLDERS, VANTIRO_CAPCODE_HOLDERS};

// Every row holding kGuarded[g]'s value is named once two rows hold it. A value is named by two rows or
// none, so a first naming that brings two rows is a new duplicated value.
bool raise_holders(int g, const std::string& value) {
  const std::string col = kGuarded[g].column;
  const std::string held = " FROM records WHERE " + store::pass_condition() + " AND " + col + " = $1" + kHolders[g];
  std::vector<store::Row> named;
  if (!run("INSERT INTO duplicates (field, value, record_id) SELECT $2, $1, id" + held + " AND (SELECT COUNT(*)" +
               held + ") > 1 ON CONFLICT (field, value, record_id) DO NOTHING RETURNING record_id",
           {store::text_param(value), store::text_param(kGuarded[g].kind)}, &named))
    return false;
  return named.empty() ||
         count_duplicates(kGuarded[g].kind, named.size() > 1 ? 1 : 0, static_cast<long long>(named.size()));
}

// e's PASS shares its serial number or capcode with another.
bool raise_duplicates(const Entry& e) {
  if (!is_pass(e)) return true;
  const std::string values[] = {e.serial_no, e.capcodes[0]};
  for (int g = 0; g < 2; ++g)
    if (!values[g].empty() && !raise_holders(g, values[g])) return false;
  return true;
}

// A release gives a capcode back: the rows that held it before hold it no more, so its duplicate ends.
// A reassign's release makes its rework row the holder of the capcode it took instead.
bool end_duplicates(const Entry& e) {
  if (e.operation != Operation::release || e.capcodes[0].empty()) return true;
  std::vector<store::Row> gone;
  if (!run("DELETE FROM duplicates WHERE field = $1 AND value = $2 AND record_id < $3 RETURNING record_id",
           {store::text_param(kGuarded[1].kind), store::text_param(e.capcodes[0]), store::int_param(e.id)}, &gone))
    return false;
  if (!gone.empty() && !count_duplicates(kGuarded[1].kind, -1, -static_cast<long long>(gone.size()))) return false;
  if (e.released_for == 0) return true;
  std::vector<store::Row> taken;
  if (!run("SELECT cap0 FROM records WHERE id = $1 AND " + store::pass_condition() + " AND rework_of <> 0",
           {store::int_param(e.released_for)}, &taken))
    return false;
  return taken.empty() || !taken[0][0] || taken[0][0]->empty() || raise_holders(1, *taken[0][0]);
}

}  // namespace

// The hour's row and the whole record's row, each added to or made.
constexpr const char* kAddTo =
    " DO UPDATE SET n = {t}.n + 1, ms = {t}.ms + excluded.ms, firsts = {t}.firsts + excluded.firsts, first_ms = "
    "CASE WHEN excluded.first_ms < {t}.first_ms THEN excluded.first_ms ELSE {t}.first_ms END, last_ms = CASE WHEN "
    "excluded.last_ms > {t}.last_ms THEN excluded.last_ms ELSE {t}.last_ms END";

std::string add_to(const char* table) {
  std::string s = kAddTo;
  for (size_t at = s.find("{t}"); at != std::string::npos; at = s.find("{t}", at)) s.replace(at, 3, table);
  return s;
}

bool tally(const Entry& e) {
  bool first = false;
  if (!first_try(e, &first)) return false;
  std::vector<store::Param> p = key_of(e);
  p.push_back(store::int_param(e.ms));
  p.push_back(store::int_param(e.at_ms));
  p.push_back(store::int_param(e.at_ms + e.ms));
  p.push_back(store::int_param(first ? 1 : 0));
  if (!run("INSERT INTO tallies (" VANTIRO_TALLY_COLUMNS ") VALUES ($1, $2, $3, $4, $5, $6, $7, 1, $8, $9, $10, $11) "
           "ON CONFLICT (hour_ms, station, port, \"order\", \"operator\", kind, text)" + add_to("tallies"),
           p))
    return false;
  p.erase(p.begin());
  if (!run("INSERT INTO tally_totals (station, port, \"order\", \"operator\", kind, text, n, ms, first_ms, last_ms, "
           "firsts) VALUES ($1, $2, $3, $4, $5, $6, 1, $7, $8, $9, $10) ON CONFLICT (station, port, \"order\", "
           "\"operator\", kind, text)" + add_to("tally_totals"),
           p))
    return false;
  return raise_duplicates(e) && end_duplicates(e);
}

bool retally(const Entry& before, const Entry& after) {
  for (const Entry* e : {&before, &after}) {
    std::vector<store::Param> key = key_of(*e);
    if (!run(std::string("DELETE FROM tallies WHERE ") + kKeyIs, key) ||
        !run("INSERT INTO tallies (" VANTIRO_TALLY_COLUMNS ") " +
                 tally_rows("at_ms - at_ms % 3600000",
                            " WHERE at_ms >= $1 AND at_ms < $1 + 3600000 AND station = $2 AND port = $3 AND \"order\" = "
                            "$4 AND \"operator\" = $5 AND " VANTIRO_TALLY_KIND " = $6 AND text = $7"),
             key))
      return false;
    key.erase(key.begin());
    if (!run(std::string("DELETE FROM tally_totals WHERE ") + kTotalKeyIs, key) ||
        !run(std::string("INSERT INTO tally_totals (station, port, \"order\", \"operator\", kind, text, n, ms, first_ms, "
                         "last_ms, firsts) SELECT station, port, \"order\", \"operator\", kind, text, SUM(n), SUM(ms), "
                         "MIN(first_ms), MAX(last_ms), SUM(firsts) FROM tallies WHERE ") +
                 kTotalKeyIs + " GROUP BY 1, 2, 3, 4, 5, 6",
             key))
      return false;
  }
  return raise_duplicates(after);
}

Code reindex() {
  mod.reason.clear();
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  Transaction tx;
  if (!tx.ok() || !script(kReindexScript) || !tx.commit())
    return kUnreachable;
  return kOk;
}

}  // namespace vantiro::record
