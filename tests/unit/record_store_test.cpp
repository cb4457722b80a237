// The production record on both stores: every case runs on SQLite and on the
// throwaway PostgreSQL server that scripts/with-postgres.sh starts for the run.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "capcode/increments.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "job/job.h"
#include "link/transfer.h"
#include "record/orders.h"
#include "record/outbox.h"
#include "pager_double.h"
#include "platform/test_doubles.h"
#include "record/entry_json.h"
#include "record/ledger.h"
#include "record/record.h"
#include "record/store.h"
#include "record/tallies.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace {

namespace r = vantiro::record;
using vantiro::testing::TempDir;

long long fake_now = 0;
long long fake_clock() { return fake_now; }

// The store under test, and how to make it fail.
struct StoreCase {
  const char* name;
  bool postgres;
};
const StoreCase kStores[] = {{"sqlite", false}, {"postgres", true}};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

constexpr int32_t kZeroSlot = -1;  // slot 0's bytes all zero: no valid capcode, so stepping cannot move it

// One pager identity into the image: serial number digits and slot-0 capcode.
void set_identity(int serial, int32_t cap0) {
  vantiro::image::data_wri[103] = (serial / 1000 % 10) * 16 + serial / 10000 % 10;
  vantiro::image::data_wri[104] = (serial / 10 % 10) * 16 + serial / 100 % 10;
  vantiro::image::data_wri[102] = (serial % 10) * 16 + (vantiro::image::data_wri[102] & 0x0F);
  if (cap0 == kZeroSlot) {
    for (int i = 0; i < 4; ++i) vantiro::image::data_wri[i] = 0;
    vantiro::capcode::capcode_convert();
    return;
  }
  vantiro::capcode::capcode_convert();
  vantiro::capcode::capcode[0] = cap0;
  vantiro::capcode::capcode_change();
}

r::Entry write_entry(int result, const char* station = "line-1") {
  r::Entry e = r::start(r::Mode::factory, r::Operation::write, "/dev/ttyUSB0");
  e.station = station;
  e.result = result;
  e.text = result == r::kPass ? "Data write end" : "Data error";
  e.ms = 4200;
  r::take_identity(e);
  e.image_sent = r::current_image();
  if (result == r::kPass) e.image_received = e.image_sent;
  return e;
}

std::string journal_mode(const std::string& path) {
  sqlite3* db = nullptr;
  std::string mode = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return mode;
}

class RecordStore : public ::testing::TestWithParam<StoreCase> {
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
      schema_ = "t" + std::to_string(getpid()) + "_" + std::to_string(rand() % 1000000);
      ASSERT_TRUE(admin("CREATE SCHEMA " + schema_));
      target_ = admin_ + " options='-csearch_path=" + schema_ + "'";
      // Nothing listens on the next port of the same socket folder.
      const size_t p = admin_.find("port=");
      broken_ = admin_.substr(0, p) + "port=" + std::to_string(std::atoi(admin_.c_str() + p + 5) + 1) +
                admin_.substr(admin_.find(' ', p) == std::string::npos ? admin_.size() : admin_.find(' ', p));
    } else {
      target_ = "";  // the default: <program>.db in the current folder
      dir_.write("afile", "x");
      broken_ = dir_.path() + "/afile/record.db";  // a folder that is a file: no SQLite file can be made there
    }
    r::open_target(target_.c_str(), "vt");
  }

  void TearDown() override {
    r::close();
    r::set_clock(nullptr);
    if (!schema_.empty()) admin("SET client_min_messages = warning; DROP SCHEMA " + schema_ + " CASCADE");
  }

  bool admin(const std::string& sql) {
    PGconn* c = PQconnectdb(admin_.c_str());
    PGresult* res = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok) ADD_FAILURE() << PQerrorMessage(c);
    PQclear(res);
    PQfinish(c);
    return ok;
  }

  std::vector<r::Entry> all() {
    std::vector<r::Entry> rows;
    EXPECT_EQ(r::list(r::Filter{}, &rows), r::kOk) << r::reason();
    return rows;
  }

  TempDir dir_;
  std::string admin_, schema_, target_, broken_;
};

INSTANTIATE_TEST_SUITE_P(Stores, RecordStore, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RecordStore, AppendsAndReadsBackEveryField) {
  for (int i = 0; i < 128; ++i) vantiro::image::data_wri[i] = (i * 37 + 11) & 0xFF;
  set_identity(42, 1003);
  r::Entry read = r::start(r::Mode::engineer, r::Operation::read, "/dev/ttyS0");
  read.result = 6;
  read.text = "Data read end";
  read.ms = 1234;
  r::take_identity(read);
  read.image_received = r::current_image();
  r::Entry write = write_entry(r::kPass);
  r::Entry version = r::start(r::Mode::customer, r::Operation::version, "/dev/ttyS1");
  version.result = 6;
  version.version_text = "FLX \"2.1\", \xE2\x99\xA5 caf\xC3\xA9";
  for (r::Entry* e : {&read, &write, &version}) ASSERT_EQ(r::append(*e), r::kOk) << r::reason();

  const std::vector<r::Entry> rows = all();
  ASSERT_EQ(rows.size(), 3u);
  const r::Entry* want[] = {&read, &write, &version};
  for (int i = 0; i < 3; ++i) {
    const r::Entry& g = rows[i];
    const r::Entry& w = *want[i];
    EXPECT_EQ(g.id, w.id);
    EXPECT_EQ(g.uuid, w.uuid);
    EXPECT_EQ(g.at_ms, w.at_ms);
    EXPECT_EQ(g.ms, w.ms);
    EXPECT_EQ(g.station, w.station);
    EXPECT_EQ(g.port, w.port);
    EXPECT_EQ(g.mode, w.mode);
    EXPECT_EQ(g.operation, w.operation);
    EXPECT_EQ(g.result, w.result);
    EXPECT_EQ(g.text, w.text);
    EXPECT_EQ(g.serial_no, w.serial_no);
    EXPECT_EQ(g.capcodes, w.capcodes);
    EXPECT_EQ(g.image_sent, w.image_sent);
    EXPECT_EQ(g.image_received, w.image_received);
    EXPECT_EQ(g.version_text, w.version_text);
  }
  EXPECT_EQ(rows[1].serial_no, "00042");
  EXPECT_EQ(rows[1].capcodes[0], "0001003");

  // record image: received, else sent, byte for byte.
  r::Image img{};
  ASSERT_EQ(r::image_of(read.id, &img), r::kOk);
  EXPECT_EQ(img, *read.image_received);
  r::Entry sent_only = write_entry(3);
  sent_only.image_sent->at(5) ^= 0xFF;
  ASSERT_EQ(r::append(sent_only), r::kOk);
  ASSERT_EQ(r::image_of(sent_only.id, &img), r::kOk);
  EXPECT_EQ(img, *sent_only.image_sent);
  EXPECT_EQ(r::image_of(version.id, &img), r::kNoImage);
  EXPECT_EQ(r::image_of(999999, &img), r::kNotFound);

  if (!GetParam().postgres) {
    EXPECT_EQ(journal_mode("vt.db"), "wal");  // the default file, created on first use
  }
}

// Every field an entry has comes back from the store, and from its spool
// line, as it went in: the table of columns makes the INSERT, the SELECT and
// the JSON alike, so a field missing from one of them shows here.
TEST_P(RecordStore, EveryFieldComesBackFromTheStoreAndTheSpoolLine) {
  r::Entry e = write_entry(5);
  e.maybe_written = true;
  e.port_fault = true;
  e.version_text = "FLX 2.1";
  e.rework_of = 7;
  e.released_for = 9;
  e.note = "returned, \"bent\" clip";
  e.run.order = "A1";
  e.run.operator_name = "Ana";
  e.run.job_sha256 = std::string(64, 'C');
  e.run.phase_ms = {12, std::nullopt, 300, 40, 5};
  e.run.hook_status = -2;
  e.run.hook_text = "timeout after 10 s";
  e.run.customer = "Kestrel";
  e.run.plan_row = 3;
  r::Entry plain = write_entry(r::kPass);  // a row made outside an order: every optional field empty
  plain.image_received.reset();
  for (r::Entry* x : {&e, &plain}) ASSERT_EQ(r::append(*x), r::kOk) << r::reason();

  const std::vector<r::Entry> rows = all();
  ASSERT_EQ(rows.size(), 2u);
  const r::Entry* want[] = {&e, &plain};
  for (int i = 0; i < 2; ++i) {
    const std::string sent = r::entry_json(*want[i], true).dump();
    EXPECT_EQ(r::entry_json(rows[i], true).dump(), sent);
    r::Entry back;
    ASSERT_TRUE(r::entry_from_json(nlohmann::json::parse(sent), &back));
    EXPECT_EQ(r::entry_json(back, true).dump(), sent);
  }
  // The CSV has a cell for every key of the --json row, in the same order.
  const std::string csv = r::to_csv({rows[0]});
  std::string keys;
  const nlohmann::ordered_json row = r::entry_json(rows[0], false);
  for (auto it = row.begin(); it != row.end(); ++it) keys += (keys.empty() ? "" : ",") + it.key();
  EXPECT_EQ(csv.substr(0, csv.find('\n')), keys);
  EXPECT_NE(csv.find(",true,true,A1,Ana,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",12  300 40 5,-2,timeout after 10 s,Kestrel,3,7,9,\"returned, \"\"bent\"\" clip\"\n"),
            std::string::npos)
      << csv;
}

// Looking at a record that was never written makes none.
TEST_P(RecordStore, QueriesOfANewRecordFindNothingAndMakeNoStore) {
  std::vector<r::Entry> rows(1);
  EXPECT_EQ(r::list(r::Filter{}, &rows), r::kOk) << r::reason();
  EXPECT_TRUE(rows.empty());
  r::Summary s;
  s.total.attempts = 9;
  EXPECT_EQ(r::summarize(std::nullopt, &s), r::kOk) << r::reason();
  EXPECT_TRUE(s.stations.empty() && s.duplicates.empty());
  EXPECT_EQ(s.total.attempts, 0);
  r::Image img{};
  EXPECT_EQ(r::image_of(1, &img), r::kNotFound);
  EXPECT_EQ(r::reason(), "");
  EXPECT_FALSE(dir_.exists("vt.db"));
  EXPECT_FALSE(dir_.exists("vt.db-wal"));
  // The first entry makes it, and the queries find that one.
  r::Entry e = write_entry(r::kPass);
  ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  r::close();
  ASSERT_EQ(r::list(r::Filter{}, &rows), r::kOk) << r::reason();
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(r::image_of(e.id, &img), r::kOk);
}

TEST_P(RecordStore, ListFiltersNewestLast) {
  r::set_clock(fake_clock);
  const long long t0 = 1714560000000;  // 2024-05-01T10:40:00Z
  for (int i = 0; i < 5; ++i) {
    fake_now = t0 + i * 60000;
    set_identity(10 + i % 3, 2000 + i);
    r::Entry e = write_entry(r::kPass);
    ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  }
  struct Case {
    const char* what;
    int last;
    long long since_minute;  // -1: none
    const char* serial;      // null: none
    std::vector<long long> minutes;  // of the rows wanted, in order
  };
  const Case cases[] = {
      {"all", 0, -1, nullptr, {0, 1, 2, 3, 4}},
      {"last 2", 2, -1, nullptr, {3, 4}},
      {"since", 0, 3, nullptr, {3, 4}},
      {"serial", 0, -1, "00011", {1, 4}},
      {"last 1 of serial", 1, -1, "00010", {3}},
  };
  for (const Case& c : cases) {
    r::Filter f;
    f.last = c.last;
    if (c.since_minute >= 0) f.since_ms = t0 + c.since_minute * 60000;
    if (c.serial) f.serial_no = c.serial;
    std::vector<r::Entry> rows;
    ASSERT_EQ(r::list(f, &rows), r::kOk) << c.what;
    std::vector<long long> got;
    for (const r::Entry& e : rows) got.push_back((e.at_ms - t0) / 60000);
    EXPECT_EQ(got, c.minutes) << c.what;
  }
}

// The store fails; each entry is spooled and, once the store is back, goes in
// once and in order, even when a crash left already stored lines in the spool.
TEST_P(RecordStore, SpoolsWhileTheStoreFailsAndDrainsExactlyOnceInOrder) {
  std::vector<std::string> uuids;
  r::open_target(broken_.c_str(), "vt");
  for (int i = 0; i < 3; ++i) {
    set_identity(100 + i, 3000 + i);
    r::Entry e = write_entry(i == 1 ? r::kPass : 5);
    EXPECT_EQ(r::append(e), r::kSpooled);
    EXPECT_FALSE(r::reason().empty());
    uuids.push_back(e.uuid);
  }
  const std::string spooled = dir_.read("vt.spool");
  EXPECT_EQ(std::count(spooled.begin(), spooled.end(), '\n'), 3);
  // A crash mid-append leaves a torn line; it must not swallow the next one.
  { std::ofstream("vt.spool", std::ios::app) << "{\"uuid\":\"torn"; }
  r::Entry fourth = write_entry(5);
  EXPECT_EQ(r::append(fourth), r::kSpooled);
  uuids.push_back(fourth.uuid);
  const std::string with_fourth = dir_.read("vt.spool");

  r::open_target(target_.c_str(), "vt");
  r::Entry fifth = write_entry(r::kPass);
  ASSERT_EQ(r::append(fifth), r::kOk) << r::reason();
  uuids.push_back(fifth.uuid);
  EXPECT_FALSE(dir_.exists("vt.spool"));

  // As if the station died after the commit but before removing the spool.
  dir_.write("vt.spool", with_fourth);
  ASSERT_EQ(r::drain(), r::kOk) << r::reason();
  EXPECT_FALSE(dir_.exists("vt.spool"));

  std::vector<std::string> got;
  for (const r::Entry& e : all()) got.push_back(e.uuid);
  // The rows keep their own start times, which here are in order as well.
  EXPECT_EQ(got, uuids);
}

// One number from the store under test, on a connection of the test's own.
long long store_number(const std::string& target, const std::string& dir, const std::string& sql) {
  long long v = -1;
  if (target.empty()) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2((dir + "/vt.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_int64(st, 0);
    else
      ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
    sqlite3_finalize(st);
    sqlite3_close(db);
  } else {
    PGconn* c = PQconnectdb(target.c_str());
    PGresult* res = PQexec(c, sql.c_str());
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) v = std::atoll(PQgetvalue(res, 0, 0));
    else ADD_FAILURE() << PQerrorMessage(c) << ": " << sql;
    PQclear(res);
    PQfinish(c);
  }
  return v;
}

// An upgrade of the schema recounts every row, which on a long record takes
// far longer than one call may wait. Held to the call's deadline it rolled
// back at every open, and the record could not be opened again. Here the
// record is one step behind while another session holds what that step needs
// for longer than a call's deadline: the open waits, upgrades, and the call
// goes on.
TEST_P(RecordStore, AnUpgradeLongerThanACallStillOpensTheRecord) {
  r::Entry first = r::start(r::Mode::command, r::Operation::read, "/dev/ttyS0");
  ASSERT_EQ(r::append(first), r::kOk) << r::reason();  // the record made at this station's schema
  r::close();
  const bool pg = GetParam().postgres;
  const std::string behind = "UPDATE schema_version SET version = version - 1";
  // The step left to run reads the rows: a lock on them (PostgreSQL) or the
  // writers' lock (SQLite) holds it up.
  const std::string hold = pg ? "BEGIN; LOCK TABLE records IN ACCESS EXCLUSIVE MODE" : "BEGIN IMMEDIATE";
  const long long version = store_number(target_, dir_.path(), "SELECT MAX(version) FROM schema_version");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    bool ok = false;
    if (pg) {
      PGconn* c = PQconnectdb(target_.c_str());
      PQclear(PQexec(c, behind.c_str()));
      PGresult* res = PQexec(c, hold.c_str());
      ok = PQresultStatus(res) == PGRES_COMMAND_OK;
      PQclear(res);
      if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(2);
      usleep((r::kDeadlineMs + 1500) * 1000);
      PQclear(PQexec(c, "COMMIT"));
      PQfinish(c);
    } else {
      sqlite3* db = nullptr;
      ok = sqlite3_open((dir_.path() + "/vt.db").c_str(), &db) == SQLITE_OK &&
           sqlite3_exec(db, behind.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, hold.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(2);
      usleep((r::kDeadlineMs + 1500) * 1000);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    _exit(ok ? 0 : 1);
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, 'y');
  EXPECT_EQ(store_number(target_, dir_.path(), "SELECT MAX(version) FROM schema_version"), version - 1);
  std::vector<r::Entry> rows;
  EXPECT_EQ(r::list(r::Filter{}, &rows), r::kOk) << r::reason();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(store_number(target_, dir_.path(), "SELECT MAX(version) FROM schema_version"), version);
  r::Entry e = r::start(r::Mode::command, r::Operation::read, "/dev/ttyS0");
  EXPECT_EQ(r::append(e), r::kOk) << r::reason();
}

// The running tallies, their totals and the duplicates equal a full count of the rows, whatever
// made them: appends, rows spooled while the store was away and drained late (older than rows of the
// same serial number stored since, so a first try's mark moves), a drain of rows already in (a
// station that died before it removed its spool), and stations killed in the middle of their
// appends; and a reindex keeps them so. Few identities, so PASS rows share them often.
TEST_P(RecordStore, TalliesEqualAFullCountOfTheRows) {
  std::srand(7);
  int k = 0;
  auto random_entry = [&] {
    set_identity(200 + k % 9, 4000 + k % 13);
    ++k;
    r::Entry e = write_entry(std::rand() % 3 == 0 ? 5 : r::kPass, std::rand() % 2 ? "line-1" : "line-2");
    e.at_ms = 1700000000000LL + (std::rand() % 5) * 3600000LL + std::rand() % 1000;
    e.ms = std::rand() % 5000;
    e.run.order = std::rand() % 2 ? "A1" : "";
    e.run.operator_name = std::rand() % 2 ? "ann" : "";
    e.port_fault = std::rand() % 7 == 0;
    e.maybe_written = std::rand() % 5 == 0;
    e.rework_of = std::rand() % 6 == 0 ? 1 : 0;
    return e;
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 8; ++i) {
      r::Entry e = random_entry();
      ASSERT_EQ(r::append(e), r::kOk) << r::reason();
    }
    // A capcode given back: the PASS rows before it hold it no more, so its duplicate ends. As a
    // reassign's, naming a rework's row, which then holds its own capcode.
    long long released = 0;
    const long long rework =
        store_number(target_, dir_.path(),
                     "SELECT COALESCE(MAX(id), 0) FROM records WHERE operation = 'write' AND result = 7 AND rework_of <> 0");
    ASSERT_EQ(r::release_capcode(r::capcode_text(4000 + round), rework, "test", "", &released), r::kOk) << r::reason();
    // An audit found a maybe-written row's image in its pager: the row is a PASS now, counted as one.
    if (const long long maybe = store_number(target_, dir_.path(),
                                             "SELECT COALESCE(MAX(id), 0) FROM records WHERE maybe_written = 1")) {
      ASSERT_EQ(r::settle(maybe, r::current_image(), 1), r::kOk) << r::reason();
    }
    r::open_target(broken_.c_str(), "vt");
    for (int i = 0; i < 4; ++i) {
      r::Entry e = random_entry();
      EXPECT_EQ(r::append(e), r::kSpooled);
    }
    const std::string spool = dir_.read("vt.spool");
    r::open_target(target_.c_str(), "vt");
    ASSERT_EQ(r::drain(), r::kOk) << r::reason();
    dir_.write("vt.spool", spool);
    ASSERT_EQ(r::drain(), r::kOk) << r::reason();
    r::close();  // the child makes a connection of its own
    const long long before = store_number(target_, dir_.path(), "SELECT COUNT(*) FROM records");
    const pid_t pid = fork();
    if (pid == 0) {
      r::open_target(target_.c_str(), "vt");
      for (;;) {
        r::Entry e = random_entry();
        r::append(e);
      }
    }
    // Killed only once it has stored a row, however slowly it starts (a sanitized build, a busy
    // machine), and then at a moment that differs from round to round.
    for (int waited = 0; waited < 5000 &&
                         store_number(target_, dir_.path(), "SELECT COUNT(*) FROM records") <= before;
         ++waited)
      usleep(2000);
    usleep(5000 + 10000 * round);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    r::open_target(target_.c_str(), "vt");
  }
  // A first try: the oldest write of its serial number in its order that was tried (no port fault, no rework).
  const std::string tried = "operation = 'write' AND port_fault = 0 AND rework_of = 0 AND serial_no <> ''";
  const std::string firsts = "SELECT id, CASE WHEN " + tried + " AND ROW_NUMBER() OVER (PARTITION BY " + tried +
                             ", \"order\", serial_no ORDER BY at_ms, id) = 1 THEN 1 ELSE 0 END AS f FROM records";
  const std::string kind =
      "operation || ':' || result || CASE WHEN port_fault = 1 THEN ':p' ELSE '' END || CASE WHEN maybe_written = 1 "
      "THEN ':m' ELSE '' END || CASE WHEN rework_of <> 0 THEN ':r' ELSE '' END";
  auto counted = [&](const std::string& hour) {
    return "SELECT " + hour + "station, port, \"order\", \"operator\", " + kind +
           ", text, COUNT(*), SUM(ms), MIN(at_ms), MAX(at_ms + ms), SUM(f) FROM records JOIN (" + firsts +
           ") firsts USING (id) GROUP BY " + (hour.empty() ? "1, 2, 3, 4, 5, 6" : "1, 2, 3, 4, 5, 6, 7");
  };
  // A rework holds no serial number of its own, and a capcode only once a release names it.
  const std::string values = "FROM records WHERE operation = 'write' AND result = 7 AND ";
  const std::string held = " AND NOT EXISTS (SELECT 1 FROM records rel WHERE rel.operation = 'release' AND rel.cap0 = "
                           "records.cap0 AND rel.id > records.id) AND (rework_of = 0 OR records.id IN (SELECT "
                           "released_for FROM records WHERE operation = 'release'))";
  auto shared = [&](const char* field, const char* col) {
    const std::string kept =
        std::string(col) + " <> ''" + (std::string(col) == "cap0" ? held : std::string(" AND rework_of = 0"));
    return std::string("SELECT '") + field + "', " + col + ", id " + values + kept + " AND " + col + " IN (SELECT " +
           col + " " + values + kept + " GROUP BY " + col + " HAVING COUNT(*) > 1)";
  };
  auto differ = [](const std::string& kept, const std::string& full) {
    return "SELECT (SELECT COUNT(*) FROM (" + kept + " EXCEPT " + full + ") a) + (SELECT COUNT(*) FROM (" + full +
           " EXCEPT " + kept + ") b)";
  };
  const struct {
    const char* what;
    std::string kept, full;
  } tables[] = {
      {"tallies", "SELECT hour_ms, station, port, \"order\", \"operator\", kind, text, n, ms, first_ms, last_ms, firsts "
                  "FROM tallies",
       counted("at_ms - at_ms % 3600000, ")},
      {"tally_totals", "SELECT station, port, \"order\", \"operator\", kind, text, n, ms, first_ms, last_ms, firsts "
                       "FROM tally_totals",
       counted("")},
      {"duplicates", "SELECT field, value, record_id FROM duplicates",
       "SELECT * FROM (" + shared("serial_no", "serial_no") + " UNION ALL " + shared("capcode", "cap0") + ") s"},
      {"duplicate_counts", "SELECT field, dup_values, dup_rows FROM duplicate_counts WHERE dup_rows > 0",
       "SELECT field, COUNT(DISTINCT value), COUNT(*) FROM duplicates GROUP BY field"},
  };
  const long long rows = store_number(target_, dir_.path(), "SELECT COUNT(*) FROM records");
  EXPECT_GT(rows, 3 * 12) << "the killed stations appended too";
  EXPECT_EQ(store_number(target_, dir_.path(), "SELECT SUM(n) FROM tallies"), rows);
  EXPECT_GT(store_number(target_, dir_.path(), "SELECT COUNT(*) FROM duplicates"), 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& t : tables) EXPECT_EQ(store_number(target_, dir_.path(), differ(t.kept, t.full)), 0) << t.what;
    ASSERT_EQ(r::reindex(), r::kOk) << r::reason();
  }
}

// f's result in a child that runs in a folder of its own.
int in_other_folder(const std::function<int()>& f) {
  const pid_t pid = fork();
  if (pid == 0) {
    TempDir other;
    _exit(f());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A spool longer than one call can store: each drain stores some, trims them
// off, and says how many are left, so the record catches up. A PASS still
// waiting at its end is taken for the guard all the while.
TEST_P(RecordStore, EveryDrainOfALongSpoolMakesProgress) {
  // Long enough that one drain's deadline cannot store it all; a sanitized
  // build stores several times slower, so fewer lines span as many drains.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kLines = 6000;
#else
  constexpr int kLines = 30000;
#endif
  r::open_target(broken_.c_str(), "vt");
  r::Entry e = r::start(r::Mode::command, r::Operation::read, "/dev/ttyS0");
  e.text = "Data read end";
  ASSERT_EQ(r::append(e), r::kSpooled);
  const std::string line = dir_.read("vt.spool");
  const size_t at = line.find(e.uuid);
  ASSERT_NE(at, std::string::npos);
  std::string text;
  text.reserve(line.size() * kLines);
  char tail[16];
  for (int i = 0; i < kLines; ++i) {
    std::snprintf(tail, sizeof tail, "%012d", i);
    text += line.substr(0, at) + e.uuid.substr(0, 24) + tail + line.substr(at + e.uuid.size());
  }
  set_identity(4242, 7000042);
  dir_.write("vt.spool", "");
  r::Entry pass = write_entry(r::kPass);
  ASSERT_EQ(r::append(pass), r::kSpooled);
  dir_.write("vt.spool", text + dir_.read("vt.spool"));
  r::open_target(target_.c_str(), "vt");
  ASSERT_EQ(r::spooled(), kLines + 1);
  std::string clash;
  EXPECT_EQ(r::claim("line-1:/dev/ttyUSB0", "00001", "", &clash), r::kOk) << r::reason();
  EXPECT_EQ(r::claim("line-2:/dev/ttyUSB1", pass.serial_no, "", &clash), r::kTaken);
  EXPECT_EQ(clash, "serial_no");
  // A station in another folder, with a spool of its own, is kept off it by the claim.
  if (r::spooled() > 0) {
    const std::string shared = GetParam().postgres ? target_ : dir_.path() + "/vt.db";
    EXPECT_EQ(in_other_folder([&] {
                r::open_target(shared.c_str(), "other");
                std::string field;
                return r::claim("line-3:/dev/ttyUSB2", pass.serial_no, "", &field) == r::kTaken ? 0 : 1;
              }),
              0);
  }
  int left = r::spooled();
  for (int drains = 1;; ++drains) {
    const r::Code c = r::drain();
    if (c == r::kOk) break;
    ASSERT_EQ(c, r::kUnreachable) << r::reason();
    int n = -1;
    ASSERT_EQ(std::sscanf(r::reason().c_str(), "spool draining: %d left", &n), 1) << r::reason();
    ASSERT_LT(n, left);
    EXPECT_EQ(r::spooled(), n);
    left = n;
    ASSERT_LT(drains, 100);
  }
  EXPECT_FALSE(dir_.exists("vt.spool"));
  EXPECT_EQ(all().size(), static_cast<size_t>(kLines + 1));
  EXPECT_EQ(r::claim("line-2:/dev/ttyUSB1", pass.serial_no, "", &clash), r::kTaken);
}

// Another process appends while drains trim the spool under it: every entry
// it was told is spooled ends up stored, once.
// A drain that a locked table holds up ends at its share of the deadline, and
// a server that timed out there dropped the session: the claim after it takes
// a new one and still answers within the call, rather than failing on the
// lost session ("not connected") with the whole deadline spent.
TEST_P(RecordStore, AClaimAfterADrainThatTimedOutReconnects) {
  if (!GetParam().postgres) GTEST_SKIP() << "a SQLite drain that waits keeps its session";
  r::open_target(broken_.c_str(), "vt");
  r::Entry e = r::start(r::Mode::command, r::Operation::read, "/dev/ttyS0");
  e.text = "Data read end";
  ASSERT_EQ(r::append(e), r::kSpooled);
  r::open_target(target_.c_str(), "vt");
  std::vector<r::Entry> rows;
  ASSERT_EQ(r::list(r::Filter{}, &rows), r::kOk) << r::reason();  // the record made, still empty
  // Another session holds the outbox, which every stored row joins, until it lets go.
  PGconn* locker = PQconnectdb(target_.c_str());
  PGresult* res = PQexec(locker, "BEGIN; LOCK TABLE outbox IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << PQerrorMessage(locker);
  PQclear(res);
  const auto t0 = std::chrono::steady_clock::now();
  std::string clash;
  EXPECT_EQ(r::claim("line-1:/dev/ttyUSB0", "00001", "", &clash), r::kOk) << r::reason();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, r::kDeadlineMs + 500);
  EXPECT_NE(r::notice().find("spool draining: 1 left"), std::string::npos) << r::notice();
  EXPECT_EQ(r::spooled(), 1);
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);
  EXPECT_EQ(r::drain(), r::kOk) << r::reason();
  EXPECT_EQ(r::spooled(), 0);
}

TEST_P(RecordStore, AppendsDuringTrimmingDrainsAreKept) {
  // A sanitized build trims several times slower: a shorter spool keeps each
  // trim, and so each append's wait for the spool, inside the record's deadline.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kLines = 4000, kAppends = 200;
#else
  constexpr int kLines = 20000, kAppends = 200;
#endif
  r::open_target(broken_.c_str(), "vt");
  r::Entry e = r::start(r::Mode::command, r::Operation::read, "/dev/ttyS0");
  ASSERT_EQ(r::append(e), r::kSpooled);
  const std::string line = dir_.read("vt.spool");
  const size_t at = line.find(e.uuid);
  std::string text;
  char tail[16];
  for (int i = 0; i < kLines; ++i) {
    std::snprintf(tail, sizeof tail, "%012d", i);
    text += line.substr(0, at) + e.uuid.substr(0, 24) + tail + line.substr(at + e.uuid.size());
  }
  dir_.write("vt.spool", text);
  int counts[2];
  ASSERT_EQ(pipe(counts), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    r::open_target(broken_.c_str(), "vt");
    // An append that found the spool held past its deadline says kLost, a failure
    // the station shows; under a loaded machine a few may. What must never happen
    // is a kSpooled whose line a drain's replace then drops.
    int spooled = 0, other = 0;
    for (int i = 0; i < kAppends; ++i) {
      r::Entry x = r::start(r::Mode::command, r::Operation::read, "/dev/ttyS1");
      const r::Code c = r::append(x);
      spooled += c == r::kSpooled;
      other += c != r::kSpooled && c != r::kLost;
    }
    const int said[2] = {spooled, other};
    (void)!write(counts[1], said, sizeof said);
    _exit(0);
  }
  r::open_target(target_.c_str(), "vt");
  int status = 0;
  // Drains a moment apart, as a station's calls are.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    r::drain();
    usleep(20000);
  }
  int said[2] = {0, 0};
  ASSERT_EQ(read(counts[0], said, sizeof said), static_cast<ssize_t>(sizeof said));
  const int spooled = said[0];
  ::close(counts[0]);
  ::close(counts[1]);
  for (int i = 0; i < 100 && r::drain() != r::kOk; ++i) {
  }
  EXPECT_EQ(said[1], 0) << "an append neither spooled nor said lost";
  EXPECT_GE(spooled, kAppends / 2) << "too few appends overlapped the drains to show anything";
  std::vector<r::Entry> rows = all();
  EXPECT_EQ(rows.size(), static_cast<size_t>(kLines + spooled));
  std::set<std::string> uuids;
  for (const r::Entry& row : rows) uuids.insert(row.uuid);
  EXPECT_EQ(uuids.size(), rows.size());
}

// claim, pass, fail, renew and release on a virtual clock, as one script.
TEST_P(RecordStore, ClaimsClashLapseAndBecomePermanent) {
  r::set_clock(fake_clock);
  fake_now = 1714560000000;
  enum Op { claim, pass, fail, renew, release };
  struct Step {
    long long advance_ms;
    Op op;
    const char* claimer;
    const char* serial;
    const char* capcode;
    r::Code want;
    const char* clash;
  };
  const Step script[] = {
      {0, claim, "A", "00001", "0001000", r::kOk, ""},
      {0, claim, "B", "00001", "0002000", r::kTaken, "serial_no"},    // another claimer's live claim
      {0, claim, "B", "00002", "0001000", r::kTaken, "capcode"},
      {0, claim, "A", "00001", "0001000", r::kOk, ""},                // its own claim again
      {119000, claim, "B", "00001", "", r::kTaken, "serial_no"},      // the re-claim renewed it
      {2000, claim, "B", "00001", "0001000", r::kOk, ""},             // lapsed: A is gone
      {0, fail, "B", "00001", "0001000", r::kOk, ""},                 // a failed write keeps the claim
      {0, claim, "A", "00001", "", r::kTaken, "serial_no"},
      {0, pass, "B", "00001", "0001000", r::kOk, ""},                 // PASS: the record holds them now
      {10000000, claim, "A", "00001", "", r::kTaken, "serial_no"},
      {0, claim, "A", "", "0001000", r::kTaken, "capcode"},
      {0, claim, "A", "00002", "0001001", r::kOk, ""},
      {0, claim, "A", "00003", "0001002", r::kOk, ""},                // replaces A's claim of 00002
      {0, claim, "B", "00002", "0001001", r::kOk, ""},
      {100000, renew, "A", "", "", r::kOk, ""},
      {100000, claim, "C", "00003", "", r::kTaken, "serial_no"},      // renewed 100 s ago
      {21000, claim, "C", "00003", "", r::kOk, ""},
      {0, release, "C", "", "", r::kOk, ""},
      {0, claim, "B", "00003", "", r::kOk, ""},
      {0, claim, "B", "", "", r::kOk, ""},                            // nothing stepped: nothing guarded
  };
  int n = 0;
  for (const Step& s : script) {
    fake_now += s.advance_ms;
    std::string clash;
    r::Code got = r::kOk;
    if (s.op == claim) {
      got = r::claim(s.claimer, s.serial, s.capcode, &clash);
    } else if (s.op == pass || s.op == fail) {
      r::Entry e = write_entry(s.op == pass ? r::kPass : 5);
      e.serial_no = s.serial;
      e.capcodes[0] = s.capcode;
      got = r::append(e, s.claimer);
    } else if (s.op == renew) {
      got = r::renew(s.claimer);
    } else {
      got = r::release(s.claimer);
    }
    EXPECT_EQ(got, s.want) << "step " << n << ": " << r::reason();
    EXPECT_EQ(clash, s.clash) << "step " << n;
    ++n;
  }
}

// A station killed with kill -9 between its claim and its write: the claim
// holds against others for the lease, then lapses, and what was stored stays.
TEST_P(RecordStore, KilledStationsClaimLapses) {
  r::Entry before = write_entry(5);
  ASSERT_EQ(r::append(before), r::kOk) << r::reason();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    r::open_target(target_.c_str(), "vt");
    const bool ok = r::claim("killed:/dev/ttyUSB0", "00007", "0007000") == r::kOk;
    (void)!write(ready[1], ok ? "y" : "n", 1);
    for (;;) pause();  // the write that never comes
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(got, 'y');
  EXPECT_EQ(r::claim("other:/dev/ttyUSB1", "00007", ""), r::kTaken) << r::reason();
  static long long offset = 0;
  offset = r::kLeaseMs + 1000;
  r::set_clock([] { return std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count() + offset; });
  EXPECT_EQ(r::claim("other:/dev/ttyUSB1", "00007", "0007000"), r::kOk) << r::reason();
  ASSERT_EQ(all().size(), 1u);
  EXPECT_EQ(all()[0].uuid, before.uuid);
}

// The store fails between the claim and the write's first data byte, so the
// claim cannot be marked spent: the write ends before its block, the pager
// is untouched, nothing steps, and the identity is free again once the claim
// lapses. A spent claim that was never stored would lapse while the pager
// held the identity, and the next pager would get it too.
TEST_P(RecordStore, AWriteWhoseSpendFailsSendsNoDataByte) {
  vantiro::platform::Doubles& d = vantiro::platform::install_doubles();
  vantiro::shell::reset_all();
  vantiro::testing::PagerDouble pager;
  pager.install(d.serial);
  for (int i = 0; i < 128; ++i) pager.eeprom()[i] = 0x5A;
  const std::vector<uint8_t> before(pager.eeprom(), pager.eeprom() + 128);
  vantiro::settings::current.sn_inc = 1;
  set_identity(12, 1012);
  const std::vector<int> image_before(vantiro::image::data_wri, vantiro::image::data_wri + 128);
  enum Fault { gone, full };
  for (Fault fault : {gone, full}) {
    if (fault == full && GetParam().postgres) continue;  // a server's disk is the server's: "gone" covers it
    SCOPED_TRACE(fault == gone ? "store gone" : "disk full");
    r::open_target(target_.c_str(), "vt");
    ASSERT_EQ(r::drain(), r::kOk) << r::reason();
    vantiro::job::Job j;
    j.op = vantiro::job::Op::write;
    j.mode = r::Mode::command;
    j.step = true;
    j.guard = vantiro::job::Guard::default_on;
    vantiro::job::Hooks h;
    rlimit was{};
    getrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, SIG_IGN);
    // Once the claim is in: the guard claims as the write's phase begins.
    h.progress = [&](const vantiro::link::Progress& pr) {
      if (pr.phase != vantiro::link::Phase::sending || pr.done != 0) return;
      if (fault == gone) {
        r::open_target(broken_.c_str(), "vt");
      } else {
        // Nothing the file holds may grow: the spend's log write fails as on a full disk.
        struct stat wal{};
        ASSERT_EQ(stat("vt.db-wal", &wal), 0);
        rlimit lim{static_cast<rlim_t>(wal.st_size), was.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lim);
      }
    };
    h.stage = [&](vantiro::job::Stage s, const vantiro::job::Outcome&) {
      if (s == vantiro::job::Stage::ended) setrlimit(RLIMIT_FSIZE, &was);
    };
    const size_t sent = d.serial.sent.size();
    const vantiro::job::Outcome o = vantiro::job::run(j, h);
    setrlimit(RLIMIT_FSIZE, &was);
    EXPECT_EQ(o.claim, vantiro::job::Claim::refused);
    EXPECT_FALSE(o.block_begun);
    EXPECT_FALSE(o.ran);
    EXPECT_FALSE(o.stepped);
    EXPECT_NE(o.claim_reason.find("identity not marked used: "), std::string::npos) << o.claim_reason;
    EXPECT_GT(o.claim_reason.size(), std::string("identity not marked used: ").size() + 5) << "with the store's reason";
    EXPECT_EQ(vantiro::job::exit_code(o), vantiro::job::kExitRecord);
    EXPECT_EQ(pager.stores, 0);
    EXPECT_EQ(std::vector<uint8_t>(pager.eeprom(), pager.eeprom() + 128), before) << "the pager is untouched";
    // The write request may have gone, never a byte of the image after it.
    const std::vector<int>& bytes = d.serial.sent;
    size_t request = bytes.size();
    for (size_t i = sent; i + 2 < bytes.size(); ++i)
      if (bytes[i] == 0x77 && bytes[i + 1] == 0x00 && bytes[i + 2] == 0x80) request = i + 3;
    for (size_t i = request; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0x00) << "only the break after the request";
    EXPECT_EQ(std::vector<int>(vantiro::image::data_wri, vantiro::image::data_wri + 128), image_before) << "not stepped";

    r::open_target(target_.c_str(), "vt");
    EXPECT_TRUE(all().empty()) << "no row: nothing was written";
  }
  // The claim lapses like any unspent one (its lease was lengthened for the block), and 00012 goes to the next pager.
  static long long offset = 0;
  offset = 10 * r::kLeaseMs;
  r::set_clock([] { return std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count() + offset; });
  EXPECT_EQ(r::claim("other:/dev/ttyUSB1", "00012", ""), r::kOk) << r::reason();
}

// A spent claim holds while its claimer renews it; once that stops (a station
// killed in its data block) it is no pager in flight any more, and the next
// claim stores it as a maybe_written row that keeps the identity for ever.
TEST_P(RecordStore, ASpentClaimWhoseClaimerStoppedBecomesAMaybeWrittenRow) {
  r::set_clock(fake_clock);
  fake_now = 1714560000000;
  ASSERT_EQ(r::claim("killed:/dev/ttyUSB3", "00007", "0007000"), r::kOk) << r::reason();
  ASSERT_EQ(r::spend("killed:/dev/ttyUSB3"), r::kOk);
  int ahead = -1;
  ASSERT_EQ(r::claims_before("serial_no", "00001", "00009", "me:/dev/ttyUSB0", &ahead), r::kOk);
  EXPECT_EQ(ahead, 1) << "in flight while it renews";
  fake_now += r::kLeaseMs - 1000;
  ASSERT_EQ(r::renew("killed:/dev/ttyUSB3"), r::kOk);
  fake_now += r::kLeaseMs - 1000;
  EXPECT_EQ(r::claim("me:/dev/ttyUSB0", "00007", ""), r::kTaken) << "renewed: still its claimer's";
  EXPECT_TRUE(all().empty());
  fake_now += 2000;  // no renew came
  ASSERT_EQ(r::claims_before("serial_no", "00001", "00009", "me:/dev/ttyUSB0", &ahead), r::kOk);
  EXPECT_EQ(ahead, 0) << "a stopped claimer has nothing in flight";
  for (const char* claimer : {"me:/dev/ttyUSB0", "killed:/dev/ttyUSB3"}) {
    std::string clash;
    EXPECT_EQ(r::claim(claimer, "00007", "", &clash), r::kTaken) << claimer;
    EXPECT_EQ(r::claim(claimer, "", "0007000", &clash), r::kTaken) << claimer;
  }
  const std::vector<r::Entry> rows = all();
  ASSERT_EQ(rows.size(), 1u) << "one row for the claimer's two claims";
  EXPECT_TRUE(rows[0].maybe_written);
  EXPECT_EQ(rows[0].operation, r::Operation::write);
  EXPECT_EQ(rows[0].serial_no, "00007");
  EXPECT_EQ(rows[0].capcodes[0], "0007000");
  EXPECT_EQ(rows[0].station, "killed");
  EXPECT_EQ(rows[0].port, "/dev/ttyUSB3");
  r::Summary sum;
  ASSERT_EQ(r::summarize(std::nullopt, &sum), r::kOk);
  EXPECT_EQ(sum.maybe_written.size(), 1u);
  EXPECT_EQ(sum.total.pass, 0);
  fake_now += 100 * r::kLeaseMs;
  EXPECT_EQ(r::claim("me:/dev/ttyUSB0", "00007", ""), r::kTaken) << "for ever";
  EXPECT_EQ(all().size(), 1u);
}

TEST_P(RecordStore, ClaimSteppingSkipsWhatTheRecordHolds) {
  vantiro::settings::current.sn_inc = 1;
  vantiro::settings::current.cap_inc = 1;
  for (int serial : {42, 43, 90}) {
    set_identity(serial, serial == 90 ? kZeroSlot : 5000 + serial);
    r::Entry e = write_entry(r::kPass);
    ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  }
  struct Case {
    const char* what;
    int serial;
    int32_t cap0;
    int sn_inc, cap_inc;
    r::Code want;
    const char* text;       // step_text after kOk, else reason()
    int32_t cap_after;
  };
  const Case cases[] = {
      {"serial taken twice", 42, 1003, 1, 1, r::kOk, "serial 00042 taken, now 00044", 1005},
      {"capcode taken", 7, 5042, 1, 1, r::kOk, "capcode 0005042 taken, now 0005044", 5044},
      {"serial not stepped, so not guarded", 42, 1003, 0, 1, r::kOk, "", 1003},
      {"nothing stepped", 43, 5043, 0, 0, r::kOk, "", 5043},
      // A capcode that does not step clashes forever: say so, and leave the image as it was.
      {"invalid capcode taken", 7, kZeroSlot, 1, 1, r::kExhausted, "capcode -00032768 taken and does not step",
       -32768},
      {"invalid capcode taken, serial unguarded", 90, kZeroSlot, 0, 1, r::kExhausted,
       "capcode -00032768 taken and does not step", -32768},
  };
  for (const Case& c : cases) {
    vantiro::settings::current.sn_inc = c.sn_inc;
    vantiro::settings::current.cap_inc = c.cap_inc;
    set_identity(c.serial, c.cap0);
    r::Entry before;
    r::take_identity(before);
    r::Step step;
    std::string why;
    ASSERT_EQ(vantiro::job::claim_identity(("st-" + std::string(c.what)).c_str(), &step, &why), c.want) << c.what << why;
    EXPECT_EQ(c.want == r::kOk ? r::step_text(step) : why, c.text) << c.what;
    EXPECT_EQ(vantiro::capcode::capcode[0], c.cap_after) << c.what;
    r::Entry now;
    r::take_identity(now);
    EXPECT_EQ(now.serial_no, step.new_serial) << c.what;
    if (c.want != r::kOk) {
      EXPECT_EQ(now.serial_no, before.serial_no) << c.what;
      EXPECT_EQ(step.clashed, "capcode") << c.what;
    }
  }
}

// Ports that start together all set out from one image: the later ones look past the others' live
// claims in one read instead of a refused claim each, and still take a lapsed claim's identity rather
// than leave it behind.
TEST_P(RecordStore, AJointStartLooksPastLiveClaimsAndKeepsNoneBehind) {
  r::set_clock(fake_clock);
  fake_now = 1714560000000;
  vantiro::settings::current.sn_inc = 1;
  vantiro::settings::current.cap_inc = 1;
  ASSERT_EQ(r::claim("D", "00004", "0001003"), r::kOk);
  fake_now += r::kLeaseMs - 1000;
  for (const char* c : {"A", "B", "C"}) {
    const int k = *c - 'A';
    ASSERT_EQ(r::claim(c, "0000" + std::to_string(k + 1), "000100" + std::to_string(k)), r::kOk) << r::reason();
  }
  ASSERT_EQ(r::claim("E", "00005", "0001004"), r::kOk);
  ASSERT_EQ(r::spend("E", "00005", "0001004"), r::kOk);
  fake_now += 2000;  // D's claim has lapsed, E's is spent
  auto ids = [](int from, int n) {
    std::vector<std::array<std::string, 2>> v;
    for (int i = from; i < from + n; ++i) v.push_back({"0000" + std::to_string(i), "000100" + std::to_string(i - 1)});
    return v;
  };
  int held = -1;
  ASSERT_EQ(r::held_ahead("F", ids(1, 6), &held), r::kOk) << r::reason();
  EXPECT_EQ(held, 3);  // 4 is free for the taking
  ASSERT_EQ(r::held_ahead("F", ids(5, 2), &held), r::kOk);
  EXPECT_EQ(held, 1);  // a spent claim is nobody's to take
  ASSERT_EQ(r::held_ahead("A", ids(1, 2), &held), r::kOk);
  EXPECT_EQ(held, 0);  // its own live claim is its own to take again
  // The stepping claim takes what the look found free: D's lapsed identity, then past E's spent one.
  const struct {
    const char* claimer;
    const char* text;
  } cases[] = {{"F", "serial 00001 taken, now 00004"}, {"G", "serial 00001 taken, now 00006"}};
  for (const auto& c : cases) {
    set_identity(1, 1000);
    r::Step step;
    std::string why;
    ASSERT_EQ(vantiro::job::claim_identity(c.claimer, &step, &why), r::kOk) << why;
    EXPECT_EQ(r::step_text(step), c.text);
  }
}

// Four processes start from the same image and share the store: no serial
// number and no slot-0 capcode is handed out twice.
// One station's factory loop as the form and the gang's workers run it: job::run per pager, with the
// guard's claim, the spend, the PASS row and the step, against a pager double on the virtual clock.
// 0, or 1 at the first pager that did not pass and store.
int run_station_jobs(const std::string& target, const std::string& me, int pagers) {
  vantiro::platform::Doubles& d = vantiro::platform::install_doubles();
  vantiro::testing::PagerDouble pager;
  pager.install(d.serial);
  vantiro::platform::Context context;
  context.record = target;
  context.station = me;
  r::open(context, "vt");
  for (int i = 0; i < pagers; ++i) {
    vantiro::job::Job j;
    j.op = vantiro::job::Op::write;
    j.mode = r::Mode::factory;
    j.guard = vantiro::job::Guard::default_on;
    j.step = true;
    j.line.delay = 0;
    vantiro::job::Hooks none;
    const vantiro::job::Outcome o = vantiro::job::run(j, none);
    if (o.result != vantiro::link::kWriteEnd || o.stored != r::kOk || !o.stepped) return 1;
  }
  return 0;
}

TEST_P(RecordStore, FourProcessesNeverGetTheSameIdentity) {
  vantiro::settings::current.sn_inc = 1;
  vantiro::settings::current.cap_inc = 1;
  set_identity(1, 1000);
  // The parent stays connected across fork: each child takes a connection of its own.
  ASSERT_EQ(r::drain(), r::kOk) << r::reason();
  std::vector<pid_t> kids;
  for (int k = 0; k < 4; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(run_station_jobs(target_, "station-" + std::to_string(k), 25));
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  std::set<std::string> serials, caps;
  const std::vector<r::Entry> rows = all();
  for (const r::Entry& e : rows) {
    serials.insert(e.serial_no);
    caps.insert(e.capcodes[0]);
  }
  EXPECT_EQ(rows.size(), 100u);
  EXPECT_EQ(serials.size(), 100u);
  EXPECT_EQ(caps.size(), 100u);
  r::Summary s;
  ASSERT_EQ(r::summarize(std::nullopt, &s), r::kOk);
  EXPECT_TRUE(s.duplicates.empty());
  EXPECT_EQ(s.total.pass, 100);
  // The outbox numbers the rows without a gap, in the order each station stored them.
  std::vector<r::OutboxEntry> queued;
  ASSERT_EQ(r::waiting("webhook", 1000, &queued), r::kOk) << r::reason();
  ASSERT_EQ(queued.size(), 100u);
  std::map<std::string, long long> last_id;
  for (size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(queued[i].seq, static_cast<long long>(i + 1));
    EXPECT_GT(queued[i].row.id, last_id[queued[i].row.station]);
    last_id[queued[i].row.station] = queued[i].row.id;
  }
}

// Every stored row is queued once, spooled ones too, even when a drain after a
// crash offers them again; each sink goes through them at its own pace, and
// keeps what it refused apart.
TEST_P(RecordStore, OutboxQueuesEveryStoredRowOnceForEachSink) {
  fake_now = 1700000000000;
  r::set_clock(fake_clock);
  r::open_target(broken_.c_str(), "vt");
  std::vector<std::string> uuids;
  for (int i = 0; i < 2; ++i) {
    set_identity(200 + i, 4000 + i);
    r::Entry e = write_entry(5, "line-2");
    ASSERT_EQ(r::append(e), r::kSpooled);
    uuids.push_back(e.uuid);
  }
  const std::string spool = dir_.read("vt.spool");
  r::open_target(target_.c_str(), "vt");
  std::vector<r::OutboxLag> lag;
  ASSERT_EQ(r::outbox_lag(&lag), r::kOk) << r::reason();
  EXPECT_TRUE(lag.empty()) << "a record that does not exist yet has nothing waiting";
  r::Entry third = write_entry(r::kPass, "line-2");
  ASSERT_EQ(r::append(third), r::kOk) << r::reason();
  uuids.push_back(third.uuid);
  dir_.write("vt.spool", spool);
  ASSERT_EQ(r::drain(), r::kOk) << r::reason();

  std::vector<r::OutboxEntry> q;
  ASSERT_EQ(r::waiting("webhook", 10, &q), r::kOk) << r::reason();
  ASSERT_EQ(q.size(), 3u);
  for (size_t i = 0; i < q.size(); ++i) {
    EXPECT_EQ(q[i].seq, static_cast<long long>(i + 1));
    EXPECT_EQ(q[i].row.uuid, uuids[i]);
    EXPECT_EQ(q[i].key, "line-2:" + std::to_string(q[i].row.id));
  }
  EXPECT_EQ(q[2].row.result, r::kPass);
  EXPECT_EQ(q[2].row.image_sent, third.image_sent);

  fake_now += 7500;
  ASSERT_EQ(r::outbox_lag(&lag), r::kOk);
  ASSERT_EQ(lag.size(), 1u);
  EXPECT_EQ(lag[0].sink, "") << "no receiver yet: everything waits";
  EXPECT_EQ(lag[0].waiting, 3);
  EXPECT_DOUBLE_EQ(lag[0].seconds, 7.5);

  EXPECT_EQ(r::note_try("webhook"), r::kOk);
  EXPECT_EQ(r::advance("webhook", 2, {{2, "HTTP 422: no such unit"}}), r::kOk);
  EXPECT_EQ(r::note_try("webhook"), r::kOk);
  EXPECT_EQ(r::advance("webhook", 1), r::kOk) << "a cursor never moves back";
  EXPECT_EQ(r::note_try("mqtt"), r::kOk);
  ASSERT_EQ(r::waiting("webhook", 10, &q), r::kOk);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].seq, 3);
  ASSERT_EQ(r::waiting("mqtt", 10, &q), r::kOk);
  EXPECT_EQ(q.size(), 3u) << "each sink has its own cursor";
  ASSERT_EQ(r::outbox_lag(&lag), r::kOk);
  ASSERT_EQ(lag.size(), 2u);
  EXPECT_EQ(lag[0].sink, "mqtt");
  EXPECT_EQ(lag[0].waiting, 3);
  EXPECT_EQ(lag[0].tries, 1);
  EXPECT_EQ(lag[1].sink, "webhook");
  EXPECT_EQ(lag[1].waiting, 1);
  EXPECT_EQ(lag[1].dead, 1);
  EXPECT_EQ(lag[1].tries, 1) << "a cursor that moves starts the count again, one that stays does not";

  ASSERT_EQ(r::dead_entries("webhook", 0, 10, &q), r::kOk);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].seq, 2);
  EXPECT_EQ(q[0].answer, "HTTP 422: no such unit");
  EXPECT_EQ(q[0].row.uuid, uuids[1]);
  ASSERT_EQ(r::dead_entries("webhook", 2, 10, &q), r::kOk);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(r::revive("webhook", 2), r::kOk);
  ASSERT_EQ(r::dead_entries("webhook", 0, 10, &q), r::kOk);
  EXPECT_TRUE(q.empty());
}

TEST_P(RecordStore, SummaryCountsPerStationAndListsDuplicatePasses) {
  r::set_clock(fake_clock);
  const long long t0 = 1714560000000;
  struct Row {
    long long minute;
    const char* station;
    int serial;
    int32_t cap0;
    int result;
  };
  const Row rows[] = {
      {0, "line-1", 1, 1000, r::kPass}, {10, "line-1", 2, 1001, 5},       {20, "line-1", 2, 1001, r::kPass},
      {30, "line-1", 3, 1002, 5},       {0, "line-2", 1, 1003, r::kPass}, {60, "line-2", 4, 1000, r::kPass},
  };
  std::vector<long long> ids;
  for (const Row& row : rows) {
    fake_now = t0 + row.minute * 60000;
    set_identity(row.serial, row.cap0);
    r::Entry e = write_entry(row.result, row.station);
    e.ms = 0;
    ASSERT_EQ(r::append(e), r::kOk) << r::reason();
    ids.push_back(e.id);
  }
  r::Entry read = r::start(r::Mode::engineer, r::Operation::read, "/dev/ttyS0");  // reads are no attempts
  ASSERT_EQ(r::append(read), r::kOk);

  r::Summary s;
  ASSERT_EQ(r::summarize(std::nullopt, &s), r::kOk) << r::reason();
  ASSERT_EQ(s.stations.size(), 2u);
  EXPECT_EQ(s.stations[0].station, "line-1");
  EXPECT_EQ(s.stations[0].attempts, 4);
  EXPECT_EQ(s.stations[0].pass, 2);
  EXPECT_EQ(s.stations[0].fails, (std::vector<std::pair<std::string, int>>{{"Data error", 2}}));
  EXPECT_DOUBLE_EQ(s.stations[0].yield_pct, 50.0);
  EXPECT_DOUBLE_EQ(s.stations[0].per_hour, 4.0);  // 2 in 30 minutes
  EXPECT_EQ(s.total.attempts, 6);
  EXPECT_EQ(s.total.pass, 4);
  EXPECT_DOUBLE_EQ(s.total.per_hour, 4.0);  // 4 in one hour
  ASSERT_EQ(s.duplicates.size(), 2u);
  EXPECT_EQ(s.duplicates[0].field, "serial_no");
  EXPECT_EQ(s.duplicates[0].value, "00001");
  EXPECT_EQ(s.duplicates[0].ids, (std::vector<long long>{ids[0], ids[4]}));
  EXPECT_EQ(s.duplicates[1].field, "capcode");
  EXPECT_EQ(s.duplicates[1].value, "0001000");
  EXPECT_EQ(s.duplicates[1].ids, (std::vector<long long>{ids[0], ids[5]}));

  ASSERT_EQ(r::summarize(t0 + 15 * 60000, &s), r::kOk);
  EXPECT_EQ(s.total.attempts, 3);
  EXPECT_EQ(s.duplicates.size(), 2u);  // duplicates are never hidden by --since
}

// A rework is its pager again: it holds the serial number and capcode its pager's older rows hold, so
// it makes no duplicate of them. A reassign's new capcode is the pager's own once the release of the
// old one names its row: another pager holding that capcode, stored before or after, is a duplicate,
// and a pager that reuses the capcode given back is none.
TEST_P(RecordStore, AReassignedPagersNewCapcodeIsAPagerOfItsOwnForTheDuplicates) {
  auto pass = [&](int serial, int32_t cap0, long long rework_of = 0) {
    set_identity(serial, cap0);
    r::Entry e = write_entry(r::kPass);
    e.rework_of = rework_of;
    EXPECT_EQ(r::append(e), r::kOk) << r::reason();
    return e.id;
  };
  const long long first = pass(1, 1000);
  const long long other = pass(2, 1001);        // another pager holds the capcode the reassign is to take
  const long long reassigned = pass(1, 1001, first);
  r::Summary s;
  ASSERT_EQ(r::summarize(std::nullopt, &s), r::kOk) << r::reason();
  EXPECT_TRUE(s.duplicates.empty()) << "before its release a rework holds nothing new";
  long long release = 0;
  ASSERT_EQ(r::release_capcode(r::capcode_text(1000), reassigned, "reassigned", "", &release), r::kOk);
  const long long after = pass(3, 1001);        // and one stored after it
  pass(1, 1001, reassigned);                    // a plain rework of the reassigned pager: the same pager
  pass(1, 1001, first);                         // held by its newest holder, which the read-first may name
  pass(4, 1000);                                // the capcode given back, reused

  for (int pass_no = 0; pass_no < 2; ++pass_no) {
    ASSERT_EQ(r::summarize(std::nullopt, &s), r::kOk) << r::reason();
    ASSERT_EQ(s.duplicates.size(), 1u) << "no serial number duplicate: rows 1 and 3 are one pager";
    EXPECT_EQ(s.duplicates[0].field, "capcode");
    EXPECT_EQ(s.duplicates[0].value, "0001001");
    EXPECT_EQ(s.duplicates[0].ids, (std::vector<long long>{other, reassigned, after}));
    EXPECT_EQ(s.duplicate_totals.serial_values, 0);
    EXPECT_EQ(s.duplicate_totals.capcode_values, 1);
    EXPECT_EQ(s.duplicate_totals.capcode_extra, 2);
    ASSERT_EQ(r::reindex(), r::kOk) << r::reason();  // the rows counted again say the same
  }
}

// Stations started together in a folder without a record yet all create,
// switch to WAL and migrate the same new file at once; none may fail on the
// other's locks. Each round uses a fresh file, released to every child at the
// same instant.
TEST(RecordSqlite, ManyProcessesCreateTheFileAtOnce) {
  TempDir dir;
  vantiro::image::reset();
  constexpr int kRounds = 5, kKids = 8;
  for (int round = 0; round < kRounds; ++round) {
    const std::string program = "first" + std::to_string(round);  // its own spool too
    const std::string path = dir.path() + "/" + program + ".db";
    int go[2], why[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(why), 0);
    std::vector<pid_t> kids;
    for (int k = 0; k < kKids; ++k) {
      const pid_t pid = fork();
      if (pid == 0) {
        ::close(go[1]);
        char c;
        (void)!read(go[0], &c, 1);  // returns at the parent's close, for all children alike
        r::open_target(path.c_str(), program.c_str());
        const std::string me = "first-" + std::to_string(k);
        set_identity(k + 1, 1000 + k);
        r::Entry e = write_entry(r::kPass);
        const r::Code claimed = r::claim(me.c_str(), e.serial_no, e.capcodes[0]);
        const r::Code stored = claimed == r::kOk ? r::append(e, me.c_str()) : claimed;
        if (stored != r::kOk) {
          const std::string line = me + ": " + r::code_text[stored] + ": " + r::reason() + "\n";
          (void)!write(why[1], line.data(), line.size());
        }
        _exit(stored == r::kOk ? 0 : 1);
      }
      kids.push_back(pid);
    }
    ::close(go[0]);
    ::close(why[1]);
    ::close(go[1]);
    int failed = 0;
    for (pid_t pid : kids) {
      int status = 0;
      waitpid(pid, &status, 0);
      failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string reasons;
    char buf[512];
    for (ssize_t n; (n = read(why[0], buf, sizeof buf)) > 0;) reasons.append(buf, static_cast<size_t>(n));
    ::close(why[0]);
    EXPECT_EQ(failed, 0) << "round " << round << ":\n" << reasons;
    r::open_target(path.c_str(), program.c_str());
    std::vector<r::Entry> rows;
    ASSERT_EQ(r::list(r::Filter{}, &rows), r::kOk) << r::reason();
    EXPECT_EQ(rows.size(), static_cast<size_t>(kKids)) << "round " << round;
    r::close();
    EXPECT_EQ(journal_mode(path), "wal") << "round " << round;
  }
}

// A full disk under the SQLite file: the record is spooled, and stored later.
TEST(RecordSqlite, FullDiskSpoolsTheRecord) {
  TempDir dir;
  vantiro::image::reset();
  r::open_target("", "vt");
  r::Entry first = write_entry(r::kPass);
  ASSERT_EQ(r::append(first), r::kOk) << r::reason();
  r::close();
  const pid_t pid = fork();
  if (pid == 0) {
    // The file-size limit fails the log write as a full disk would; the spool line still fits.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &lim);
    r::open_target("", "vt");
    r::Entry e = write_entry(5);
    _exit(r::append(e) == r::kSpooled ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(dir.exists("vt.spool"));
  r::open_target("", "vt");
  ASSERT_EQ(r::drain(), r::kOk) << r::reason();
  std::vector<r::Entry> rows;
  ASSERT_EQ(r::list(r::Filter{}, &rows), r::kOk);
  EXPECT_EQ(rows.size(), 2u);
  r::close();
}

}  // namespace

namespace {

// The form stores one row per pager and asks for a small page cache (record::Cache::small); every other
// owner of a connection keeps SQLite's own, which a walk of a long record needs.
TEST(SqliteStore, ThePageCacheIsBoundedOnlyWhenAsked) {
  TempDir dir;
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(plain, "PRAGMA cache_size", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const std::string sqlite_own = std::to_string(sqlite3_column_int(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(plain);
  for (const auto& [kib, want] : {std::pair<int, std::string>{0, sqlite_own},
                                  {r::kSmallCacheKib, "-" + std::to_string(r::kSmallCacheKib)}}) {
    auto conn = r::store::sqlite_connection();
    conn->set_deadline(r::store::mono_ms() + 2000);
    r::store::Open how;
    how.cache_kib = kib;
    bool fresh = false;
    r::store::Error err;
    ASSERT_TRUE(conn->connect(dir.path() + "/cache.db", how, &fresh, &err)) << err.text;
    std::vector<r::store::Row> rows;
    ASSERT_TRUE(conn->exec("PRAGMA cache_size", {}, &rows, &err)) << err.text;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].value_or(""), want) << "cache_kib " << kib;
  }
  EXPECT_NE(sqlite_own, "-" + std::to_string(r::kSmallCacheKib));
}

}  // namespace
