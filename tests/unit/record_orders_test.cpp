// Orders in the record, the order-run columns of a row and their migration,
// on both stores (PostgreSQL: the throwaway server of scripts/with-postgres.sh).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/pager_image.h"
#include "image/settings_file.h"
#include "capcode/capcode.h"
#include "job/hook.h"
#include "record/entry_json.h"
#include "record/orders.h"
#include "record/record.h"
#include "record/store.h"
#include "temp_dir.h"

namespace {

namespace r = vantiro::record;
using vantiro::testing::TempDir;

struct StoreCase {
  const char* name;
  bool postgres;
};
const StoreCase kStores[] = {{"sqlite", false}, {"postgres", true}};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class RecordOrders : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    vantiro::image::reset();
    vantiro::settings::reset();
    vantiro::capcode::reset();
    r::set_clock(nullptr);
    if (GetParam().postgres) {
      const char* pg = std::getenv("VANTIRO_TEST_PG");
      if (!pg || !*pg) GTEST_SKIP() << "VANTIRO_TEST_PG unset: no throwaway PostgreSQL server (scripts/with-postgres.sh)";
      admin_ = pg;
      schema_ = "o" + std::to_string(getpid()) + "_" + std::to_string(rand() % 1000000);
      ASSERT_TRUE(admin("CREATE SCHEMA " + schema_));
      target_ = admin_ + " options='-csearch_path=" + schema_ + "'";
    }
  }
  void TearDown() override {
    r::close();
    r::reset();
    if (!schema_.empty())
      admin("SET client_min_messages = warning; DROP SCHEMA " + schema_ + " CASCADE; DROP SCHEMA IF EXISTS " + schema_ +
            "_supervisor CASCADE");
  }
  void open() { r::open_target(target_.c_str(), "vt"); }

  bool admin(const std::string& sql, bool in_schema = false) {
    PGconn* c = PQconnectdb((in_schema ? target_ : admin_).c_str());
    PGresult* res = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK || PQresultStatus(res) == PGRES_TUPLES_OK;
    if (!ok) ADD_FAILURE() << PQerrorMessage(c);
    PQclear(res);
    PQfinish(c);
    return ok;
  }

  // A store as a station before the order columns made it: schema 1, one row.
  void make_old_store() {
    const std::string sql = r::store::dialect(r::store::schema_steps[0], GetParam().postgres) +
                            ";\nCREATE TABLE schema_version (version INTEGER NOT NULL);\n"
                            "INSERT INTO schema_version VALUES (1);\n"
                            "INSERT INTO records (uuid, at, at_ms, ms, station, port, mode, operation, result, text, "
                            "serial_no, cap0, cap1, cap2, cap3, cap4, cap5) VALUES ('old-1', '2024-01-01T00:00:00.000Z', "
                            "1704067200000, 4000, 'line-0', '/dev/ttyUSB0', 'factory', 'write', 7, 'Data write end', "
                            "'00007', '0001003', '', '', '', '', '');";
    if (GetParam().postgres) {
      ASSERT_TRUE(admin(sql, true));
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("vt.db", &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  r::Entry order_row(const char* order, const char* station, const char* serial, int result) {
    r::Entry e = r::start(r::Mode::factory, r::Operation::write, "/dev/ttyUSB0");
    e.station = station;
    e.result = result;
    e.text = result == r::kPass ? "Data write end" : "Data error";
    e.serial_no = serial;
    e.capcodes = {"0001003", "", "", "", "", ""};
    e.run.order = order;
    e.run.operator_name = "Ana";
    e.run.job_sha256 = std::string(64, 'a');
    return e;
  }

  TempDir dir_;
  std::string admin_, schema_, target_;
};

INSTANTIATE_TEST_SUITE_P(Stores, RecordOrders, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RecordOrders, RegistersFindsChangesAndClosesOrders) {
  open();
  r::OrderRow missing;
  EXPECT_EQ(r::find_order("A1", &missing), r::kNotFound);  // a new record: nothing, and no store made
  if (!GetParam().postgres) {
    EXPECT_FALSE(dir_.exists("vt.db"));
  }

  ASSERT_EQ(r::register_order({"A1", "{\"v\":1}", 1000, false, 0}), r::kOk) << r::reason();
  ASSERT_EQ(r::register_order({"B2", "{\"v\":2}", 2000, false, 0}), r::kOk);
  EXPECT_EQ(r::register_order({"A1", "{\"other\":1}", 3000, false, 0}), r::kTaken);

  // A compare and swap: of two edits that read {"v":1}, the second changes nothing.
  ASSERT_EQ(r::update_order("A1", "{\"v\":1}", "{\"v\":3}"), r::kOk);
  EXPECT_EQ(r::update_order("A1", "{\"v\":1}", "{\"v\":5}"), r::kTaken);
  EXPECT_EQ(r::update_order("nope", "{}", "{}"), r::kNotFound);
  ASSERT_EQ(r::close_order("A1"), r::kOk);
  EXPECT_EQ(r::close_order("nope"), r::kNotFound);
  EXPECT_EQ(r::update_order("A1", "{\"v\":3}", "{\"v\":4}"), r::kNotFound);  // a closed order stays as it was

  std::vector<r::OrderRow> all;
  ASSERT_EQ(r::list_orders(&all), r::kOk);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "A1");
  EXPECT_EQ(all[0].json, "{\"v\":3}");
  EXPECT_TRUE(all[0].closed);
  EXPECT_GT(all[0].closed_ms, 0);
  EXPECT_EQ(all[1].name, "B2");
  EXPECT_FALSE(all[1].closed);
  EXPECT_EQ(all[1].created_ms, 2000);
}

// A locked order's PIN hash is kept apart from its text, which the line view reads: a store made
// before keeps its locked orders, whose hashes the migration moves out. On PostgreSQL a role granted
// every table of the record (as the README sets the view's up) cannot read them.
TEST_P(RecordOrders, PinHashesLeaveTheOrdersTextForATableOfTheirOwn) {
  open();
  const std::string hash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
  ASSERT_EQ(r::register_order({"N1", "{\"v\":1}", 1000, false, 0}, {}, hash), r::kOk) << r::reason();
  std::string got;
  ASSERT_EQ(r::order_pin("N1", &got), r::kOk) << r::reason();
  EXPECT_EQ(got, hash);
  EXPECT_EQ(r::order_pin("nope", &got), r::kNotFound);

  // The store as an older station left it: the hash inside the order's text, the PIN step and those after not run.
  int pins_step = 0;
  while (pins_step < r::store::schema_step_count && std::string(r::store::schema_steps[pins_step]) != "{pins_step}")
    ++pins_step;
  ASSERT_LT(pins_step, r::store::schema_step_count);
  const std::string older = "{\"name\": \"O1\", \"locked\": true, \"pin\": \"" + hash + "\", \"quantity\": 3}";
  const std::string sql = "INSERT INTO orders (name, json, created_ms, closed) VALUES ('O1', '" + older +
                          "', 2000, 0), ('J1', 'not json', 3000, 0), ('U1', '{\"pin\": null}', 4000, 0); "
                          "UPDATE schema_version SET version = " + std::to_string(pins_step);
  r::close();
  if (GetParam().postgres) {
    ASSERT_TRUE(admin(sql, true));
  } else {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("vt.db", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  open();
  ASSERT_EQ(r::order_pin("O1", &got), r::kOk) << r::reason();
  EXPECT_EQ(got, hash);
  EXPECT_EQ(r::order_pin("U1", &got), r::kNotFound);
  std::vector<r::OrderRow> all;
  ASSERT_EQ(r::list_orders(&all), r::kOk);
  ASSERT_EQ(all.size(), 4u);
  for (const r::OrderRow& o : all) {
    EXPECT_EQ(o.json.find("argon2"), std::string::npos) << o.json;
    if (o.name == "O1") {
      const auto j = nlohmann::json::parse(o.json);
      EXPECT_FALSE(j.contains("pin"));
      EXPECT_EQ(j.at("quantity"), 3);
      EXPECT_EQ(j.at("locked"), true);
    }
    if (o.name == "J1") {
      EXPECT_EQ(o.json, "not json");  // refused where it is read, as before
    }
  }
  if (!GetParam().postgres) return;

  const std::string role = "view" + schema_;
  ASSERT_TRUE(admin("CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA " + schema_ + " TO " + role +
                    "; GRANT SELECT ON ALL TABLES IN SCHEMA " + schema_ + " TO " + role));
  std::string as_role = target_;
  const size_t u = as_role.find("user=");
  as_role.replace(u, as_role.find(' ', u) - u, "user=" + role);
  PGconn* c = PQconnectdb(as_role.c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  PGresult* res = PQexec(c, "SELECT count(*) FROM orders");
  EXPECT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQerrorMessage(c);  // the role reads the orders
  PQclear(res);
  res = PQexec(c, ("SELECT hash FROM " + schema_ + "_supervisor.order_pins").c_str());
  EXPECT_EQ(PQresultStatus(res), PGRES_FATAL_ERROR);
  EXPECT_NE(std::string(PQerrorMessage(c)).find("permission denied"), std::string::npos) << PQerrorMessage(c);
  PQclear(res);
  PQfinish(c);
  admin("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// A station's role that may not make a schema (the database is another's) keeps the PIN hashes in a
// table beside the record's: the record still opens, and the hashes still leave the orders' text.
TEST_P(RecordOrders, APinTableWhereNoSchemaMayBeMade) {
  if (!GetParam().postgres) GTEST_SKIP() << "a SQLite record has no schemas";
  const std::string role = "st" + schema_;
  ASSERT_TRUE(admin("CREATE ROLE " + role + " LOGIN; DROP SCHEMA " + schema_ + "; CREATE SCHEMA " + schema_ +
                    " AUTHORIZATION " + role));
  std::string as_role = target_;
  const size_t u = as_role.find("user=");
  as_role.replace(u, as_role.find(' ', u) - u, "user=" + role);
  r::open_target(as_role.c_str(), "vt");
  const std::string hash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
  ASSERT_EQ(r::register_order({"N1", "{\"v\":1}", 1000, false, 0}, {}, hash), r::kOk) << r::reason();
  std::string got;
  ASSERT_EQ(r::order_pin("N1", &got), r::kOk) << r::reason();
  EXPECT_EQ(got, hash);
  r::close();
  PGconn* c = PQconnectdb(target_.c_str());
  PGresult* res = PQexec(c, "SELECT to_regclass('order_pins') IS NOT NULL");
  ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQerrorMessage(c);
  EXPECT_STREQ(PQgetvalue(res, 0, 0), "t");
  PQclear(res);
  PQfinish(c);
  admin("DROP SCHEMA " + schema_ + " CASCADE; CREATE SCHEMA " + schema_ + "; DROP ROLE " + role);
}

// An edit's audit lines commit with the order's change, never without it.
TEST_P(RecordOrders, EditsKeepAnAuditLineEach) {
  open();
  r::set_clock([] { return 1767000000000LL; });
  ASSERT_EQ(r::register_order({"A1", "{\"v\":1}", 1000, false, 0}), r::kOk) << r::reason();
  const std::vector<r::OrderChange> two = {{"$D", "50", "4", "Ann", "", 0}, {"quantity", "-", "11", "", "", 0}};
  ASSERT_EQ(r::update_order("A1", "{\"v\":1}", "{\"v\":2}", two), r::kOk) << r::reason();
  // Lost races and closed orders keep no line.
  EXPECT_EQ(r::update_order("A1", "{\"v\":1}", "{\"v\":3}", {{"$R", "A", "B", "Bob", "", 0}}), r::kTaken);
  EXPECT_EQ(r::update_order("nope", "{}", "{}", {{"$R", "A", "B", "Bob", "", 0}}), r::kNotFound);
  ASSERT_EQ(r::close_order("A1"), r::kOk);
  EXPECT_EQ(r::update_order("A1", "{\"v\":2}", "{\"v\":4}", {{"$S", "0", "1", "Bob", "", 0}}), r::kNotFound);

  std::vector<r::OrderChange> got;
  ASSERT_EQ(r::order_changes("A1", &got), r::kOk) << r::reason();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].setting, "$D");
  EXPECT_EQ(got[0].was, "50");
  EXPECT_EQ(got[0].now, "4");
  EXPECT_EQ(got[0].operator_name, "Ann");
  EXPECT_FALSE(got[0].station.empty());
  EXPECT_EQ(got[0].at_ms, 1767000000000LL);
  EXPECT_EQ(got[1].setting, "quantity");
  EXPECT_EQ(got[1].operator_name, "");
  ASSERT_EQ(r::order_changes("B2", &got), r::kOk);
  EXPECT_TRUE(got.empty());
}

TEST_P(RecordOrders, CountsComeFromTheRowsOfAllStations) {
  open();
  // line-1: 00001 fails then passes, 00002 passes; line-2: 00003 passes, 00004 fails; another order's PASS.
  const struct {
    const char* order;
    const char* station;
    const char* serial;
    int result;
  } rows[] = {{"A1", "line-1", "00001", 5}, {"A1", "line-1", "00001", 7}, {"A1", "line-2", "00003", 7},
              {"A1", "line-1", "00002", 7}, {"A1", "line-2", "00004", 5}, {"B2", "line-1", "00009", 7}};
  long long t = 1000;
  long long first = 0;
  for (const auto& w : rows) {
    r::Entry e = order_row(w.order, w.station, w.serial, w.result);
    e.at_ms = t += 1000;
    ASSERT_EQ(r::append(e), r::kOk) << r::reason();
    if (!first) first = e.id;
  }
  // 00001 comes back and is reworked on line-2: counted apart, no unit, no attempt, no first pass.
  r::Entry rework = order_row("A1", "line-2", "00001", 7);
  rework.at_ms = t += 1000;
  rework.rework_of = first + 1;
  ASSERT_EQ(r::append(rework), r::kOk) << r::reason();
  int passes = 0;
  ASSERT_EQ(r::order_passes("A1", &passes), r::kOk);
  EXPECT_EQ(passes, 3);
  r::OrderCounts n;
  ASSERT_EQ(r::order_counts("A1", &n), r::kOk);
  EXPECT_EQ(n.total.done, 3);
  EXPECT_EQ(n.total.failed, 2);
  EXPECT_DOUBLE_EQ(n.total.yield_pct, 60.0);
  EXPECT_EQ(n.total.last_serial, "00002");
  EXPECT_EQ(n.serials_tried, 4);
  EXPECT_EQ(n.first_pass, 2);  // 00002 and 00003; 00001 and 00004 failed first
  ASSERT_EQ(n.stations.size(), 2u);
  EXPECT_EQ(n.stations[0].station, "line-1");
  EXPECT_EQ(n.stations[0].done, 2);
  EXPECT_EQ(n.stations[0].failed, 1);
  EXPECT_EQ(n.stations[0].last_serial, "00002");
  EXPECT_EQ(n.stations[1].station, "line-2");
  EXPECT_EQ(n.stations[1].done, 1);
  EXPECT_EQ(n.stations[1].failed, 1);
  EXPECT_EQ(n.total.reworks, 1);
  EXPECT_EQ(n.stations[0].reworks, 0);
  EXPECT_EQ(n.stations[1].reworks, 1);
}

// What a range has lost: the oldest spent holder of each value, short and long capcodes each by their own
// width, a reassigned pager's rework row among them, a released capcode no more.
TEST_P(RecordOrders, RangeHoldersFindEachValueOnceAndNoReleasedOne) {
  open();
  const struct {
    const char* serial;
    const char* cap0;
    int result;
    bool maybe;
    long long rework_of;
  } rows[] = {{"00010", "2031614", 7, false, 0},   // the last short capcode
              {"00011", "002101249", 7, false, 0}, // the first long one
              {"00012", "002101300", 5, true, 0},  // maybe written
              {"00013", "002101400", 5, false, 0}, // a FAIL holds nothing
              {"00014", "-00032768", 7, false, 0}, // not a capcode
              {"00010", "2031600", 7, false, 1},   // 00010 reassigned: its rework row holds the new capcode
              {"00015", "2031500", 7, false, 0}};  // released below
  for (const auto& w : rows) {
    r::Entry e = order_row("", "line-1", w.serial, w.result);
    e.capcodes[0] = w.cap0;
    e.maybe_written = w.maybe;
    e.rework_of = w.rework_of;
    ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  }
  long long released = 0;
  ASSERT_EQ(r::release_capcode("2031500", 7, "reassigned", "Ana", &released), r::kOk) << r::reason();
  std::vector<r::Entry> held;
  ASSERT_EQ(r::range_holders(false, 2031000, 2101350, &held), r::kOk) << r::reason();
  std::vector<std::string> caps;
  for (const r::Entry& e : held) caps.push_back(e.capcodes[0]);
  EXPECT_EQ(caps, (std::vector<std::string>{"2031600", "2031614", "002101249", "002101300"}));
  ASSERT_EQ(r::range_holders(true, 10, 14, &held), r::kOk) << r::reason();
  std::vector<std::string> serials;
  for (const r::Entry& e : held) serials.push_back(e.serial_no + ":" + std::to_string(e.rework_of));
  EXPECT_EQ(serials, (std::vector<std::string>{"00010:0", "00011:0", "00012:0", "00014:0"}));
}

TEST_P(RecordOrders, RunFieldsAndTheHookOutcomeAreStoredAndListed) {
  open();
  r::Entry e = order_row("A1", "line-1", "00042", r::kPass);
  e.run.phase_ms = {120, 30, 2400, 900, 650};
  ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  r::Entry plain = order_row("", "line-1", "00043", r::kPass);
  plain.run = r::RunFields{};
  ASSERT_EQ(r::append(plain), r::kOk);
  ASSERT_EQ(r::set_hook(e.id, 3, "no paper"), r::kOk);
  EXPECT_EQ(r::set_hook(999999, 0, ""), r::kNotFound);

  r::Entry got;
  ASSERT_EQ(r::find_row(e.id, &got), r::kOk);
  EXPECT_EQ(got.run.order, "A1");
  EXPECT_EQ(got.run.operator_name, "Ana");
  EXPECT_EQ(got.run.job_sha256, e.run.job_sha256);
  EXPECT_EQ(got.run.phase_ms, e.run.phase_ms);
  EXPECT_EQ(got.run.hook_status, 3);
  EXPECT_EQ(got.run.hook_text, "no paper");
  EXPECT_NE(r::to_csv({got}).find(",A1,Ana," + e.run.job_sha256 + ",120 30 2400 900 650,3,no paper,,,,,\n"),
            std::string::npos);
  ASSERT_EQ(r::find_row(plain.id, &got), r::kOk);
  EXPECT_EQ(got.run.order, "");
  EXPECT_FALSE(got.run.phase_ms[0]);
  EXPECT_FALSE(got.run.hook_status);
  EXPECT_EQ(r::find_row(999999, &got), r::kNotFound);

  // What a hook reads on stdin is the row exactly as record list --json gives it.
  ASSERT_EQ(r::set_hook(e.id, 0, ""), r::kOk);
  ASSERT_EQ(r::find_row(e.id, &got), r::kOk);
  std::vector<r::Entry> rows;
  ASSERT_EQ(r::list(r::Filter{}, &rows), r::kOk);
  const nlohmann::json listed = nlohmann::json::parse(r::to_json(rows));
  EXPECT_EQ(nlohmann::json::parse(vantiro::job::hook_input(got)), listed[0]);
  EXPECT_EQ(listed[0]["order"], "A1");
  EXPECT_EQ(listed[0]["phase_ms"]["data"], 2400);
}

// A hook's outcome goes into its row; what it read is the row as listed before that.
TEST_P(RecordOrders, AHooksOutcomeIsKeptInItsRow) {
  open();
  r::Entry e = order_row("A1", "line-1", "00042", r::kPass);
  ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  std::vector<r::Entry> before;
  ASSERT_EQ(r::list(r::Filter{}, &before), r::kOk);
  const vantiro::job::HookResult h =
      vantiro::job::run_row_hook({"sh", "-c", "cat > got.json; echo jammed >&2; exit 4"}, e, 20000);
  EXPECT_EQ(h.code, vantiro::job::kHookFailed);
  r::Entry got;
  ASSERT_EQ(r::find_row(e.id, &got), r::kOk);
  EXPECT_EQ(got.run.hook_status, 4);
  EXPECT_EQ(got.run.hook_text, "jammed");
  EXPECT_EQ(nlohmann::json::parse(dir_.read("got.json")), nlohmann::json::parse(r::to_json(before))[0]);

  vantiro::job::run_row_hook({"sleep", "30"}, e, 200);
  ASSERT_EQ(r::find_row(e.id, &got), r::kOk);
  EXPECT_EQ(got.run.hook_status, -1);
  EXPECT_EQ(got.run.hook_text, "timeout after 0.2 s");
}

TEST_P(RecordOrders, TheMigrationKeepsAnOlderStationsRows) {
  make_old_store();
  open();
  std::vector<r::Entry> rows;
  ASSERT_EQ(r::list(r::Filter{}, &rows), r::kOk) << r::reason();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].uuid, "old-1");
  EXPECT_EQ(rows[0].serial_no, "00007");
  EXPECT_EQ(rows[0].run.order, "");
  EXPECT_FALSE(rows[0].run.phase_ms[2]);
  // The migrated store takes order rows and orders like a new one.
  r::Entry e = order_row("A1", "line-1", "00008", r::kPass);
  ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  ASSERT_EQ(r::register_order({"A1", "{}", 1, false, 0}), r::kOk) << r::reason();
  int passes = 0;
  ASSERT_EQ(r::order_passes("A1", &passes), r::kOk);
  EXPECT_EQ(passes, 1);
  // The old row still counts for the guard.
  std::string clash;
  EXPECT_EQ(r::claim("line-9:/dev/x", "00007", "", &clash), r::kTaken);
}

// A spool line of an older station has no run keys; a new one keeps them all.
TEST(RecordRunFields, SpoolLinesOfEitherAgeReadBack) {
  r::Entry e = r::start(r::Mode::factory, r::Operation::write, "/dev/ttyUSB0");
  e.run.order = "A1";
  e.run.operator_name = "Ana";
  e.run.phase_ms[static_cast<int>(r::Phase::verify)] = 77;
  e.run.hook_status = 0;
  r::Entry back;
  ASSERT_TRUE(r::entry_from_json(nlohmann::json::parse(r::entry_json(e, true).dump()), &back));
  EXPECT_EQ(back.run.order, "A1");
  EXPECT_EQ(back.run.operator_name, "Ana");
  EXPECT_EQ(back.run.phase_ms, e.run.phase_ms);
  EXPECT_EQ(back.run.hook_status, 0);

  nlohmann::json old = nlohmann::json::parse(r::entry_json(e, true).dump());
  for (const char* key : {"order", "operator", "job_sha256", "phase_ms", "hook_status", "hook_text"}) old.erase(key);
  ASSERT_TRUE(r::entry_from_json(old, &back));
  EXPECT_EQ(back.run.order, "");
  EXPECT_FALSE(back.run.phase_ms[4]);

  old["phase_ms"] = "soon";  // there but malformed: the line is not one this station wrote
  EXPECT_FALSE(r::entry_from_json(old, &back));
}

}  // namespace
