// Every statement the line runs per pager finds its rows through an index, so
// a pager costs the same at ten million rows as at ten. The statements are
// not copied here: one order pager runs on the doubles (order, claim, count,
// the order's newest PASS, the same-pager look-up, the plan's rows, the live
// row, the row itself) while SQLite traces every statement of every connection in the
// process; each is then explained, on SQLite by EXPLAIN QUERY PLAN and on
// PostgreSQL by EXPLAIN with sequential scans priced out, and a scan of a
// table that grows with the record fails.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "job/job.h"
#include "job/live.h"
#include "job/order.h"
#include "job/order_run.h"
#include "link/transfer.h"
#include "pager_double.h"
#include "platform/test_doubles.h"
#include "record/orders.h"
#include "record/plans.h"
#include "record/record.h"
#include "record/views.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace vantiro {
namespace {

std::vector<std::string> traced;

int on_statement(unsigned, void*, void* stmt, void*) {
  if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt))) {
    traced.emplace_back(sql);
    sqlite3_free(sql);
  }
  return 0;
}

int trace_connection(sqlite3* db, const char**, const void*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  return SQLITE_OK;
}

// The statements that read a table: a plain INSERT finds no rows, and its conflict target is a key.
// (Plain string tests, not <regex>: GCC 12's regex trips -Wmaybe-uninitialized in the sanitized build.)
bool reads(const std::string& sql) {
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  const bool reading = word == "SELECT" || word == "UPDATE" || word == "DELETE" || word == "WITH";
  return reading && sql.find("pg_advisory") == std::string::npos;
}

// The tables that grow with the record (orders and schema_version stay a handful of rows),
// each as a whole word of an explained plan's line.
bool names_growing(const std::string& line) {
  static const char* const kGrowing[] = {"records", "claims", "live", "tallies", "tally_totals", "duplicates", "plan_rows"};
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (const char* table : kGrowing) {
    const std::string t = table;
    for (std::size_t at = line.find(t); at != std::string::npos; at = line.find(t, at + 1)) {
      const bool starts = at == 0 || !word_char(line[at - 1]);
      const bool ends = at + t.size() == line.size() || !word_char(line[at + t.size()]);
      if (starts && ends) return true;
    }
  }
  return false;
}

std::vector<std::string> sqlite_scans(const std::string& path, const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {"cannot open " + path};
  for (const std::string& sql : statements) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr) != SQLITE_OK) {
      out.push_back(sql + "\n  cannot explain: " + sqlite3_errmsg(db));
      continue;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
      if (detail.rfind("SCAN ", 0) == 0 && names_growing(detail)) out.push_back(sql + "\n  " + detail);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

std::vector<std::string> postgres_scans(const std::string& conninfo, const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) return {std::string("cannot connect: ") + PQerrorMessage(c)};
  PQclear(PQexec(c, "SET enable_seqscan = off"));
  for (const std::string& sql : statements) {
    PGresult* r = PQexec(c, ("EXPLAIN " + sql).c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      out.push_back(sql + "\n  cannot explain: " + PQerrorMessage(c));
    } else {
      for (int i = 0; i < PQntuples(r); ++i) {
        const std::string line = PQgetvalue(r, i, 0);
        if (line.find("Seq Scan") != std::string::npos && names_growing(line))
          out.push_back(sql + "\n  " + line);
      }
    }
    PQclear(r);
  }
  PQfinish(c);
  return out;
}

class PerPagerPlans : public ::testing::Test {
 protected:
  platform::Doubles* d = nullptr;
  testing::PagerDouble pager;
  testing::TempDir dir;

  static void SetUpTestSuite() {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
  }
  static void TearDownTestSuite() { sqlite3_reset_auto_extension(); }

  void SetUp() override {
    d = &platform::install_doubles();
    shell::reset_all();
    image::set_file_name("vantiro");
    pager.install(d->serial);
    traced.clear();
  }

  void TearDown() override { record::reset(); }

  // Order A1 over an image of serial 1, registered in the record at target.
  void make_order() {
    for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 11 + 5) & 0xFF;
    image::data_wri[image::kSerial] = 0;
    image::data_wri[image::kSerial + 1] = 0;
    image::data_wri[102] = 1 << 4 | 5;
    ASSERT_EQ(image::wri_save("line.wri"), 0);
    job::Order o;
    o.name = "A1";
    o.image_path = "line.wri";
    o.settings = {0, "AAAAAA", true, false};
    o.serials = {1, 100};
    o.quantity = 50;
    ASSERT_EQ(job::file_sha256(o.image_path, &o.image_sha256), job::kOrderOk);
    ASSERT_EQ(job::save(o), job::kOrderOk);
    ASSERT_EQ(record::register_order({o.name, job::to_json(o), 1, false, 0}), record::kOk) << record::reason();
  }

  // Two pagers of the order, each with its live row, and the same-pager look-up; the statements
  // they ran from the second pager on (the first also makes the schema).
  std::vector<std::string> run_pagers(const std::string& target) {
    record::open_target(target.c_str(), image::file_name);
    make_order();
    job::OrderRun run;
    std::string why;
    EXPECT_EQ(job::open_run("A1", -1, {}, &run, &why), job::kRunGo) << why;
    for (int n = 0; n < 2; ++n) {
      if (n == 1) traced.clear();
      std::fill(pager.eeprom(), pager.eeprom() + 128, 0);  // the next pager: a blank one
      EXPECT_EQ(job::next_pager(run, &why), job::kRunGo) << why;
      capcode::capcode_convert();
      job::Job j;
      j.op = job::Op::write;
      j.mode = record::Mode::factory;
      j.guard = job::Guard::default_on;
      j.cradle_check = true;  // write --step's read first, and its look-up of the pager it finds
      job::Hooks h;
      job::attach(run, h);
      job::LiveWriters writers;
      const job::LiveRow live(j, h, writers.writer(target, image::file_name), run.order.name, "");
      EXPECT_EQ(job::run(j, h).result, link::kWriteEnd);
      record::Entry held;
      EXPECT_EQ(record::pass_holding("00001", "0000000", &held), record::kOk);
      // The read first's look-up of the pager found in the cradle (a blank pager here needs none).
      EXPECT_EQ(record::spent_holding("00001", "0001000", &held), record::kOk);
      // What a customer's plan asks per pager (its rows are read once, at the run's start).
      std::set<int> used;
      int before = 0;
      EXPECT_EQ(record::plan_used("A1", &used), record::kOk);
      EXPECT_EQ(record::plan_claims_before("A1", 2, "other:p", &before), record::kOk);
    }
    std::vector<std::string> out;
    for (const std::string& s : traced)
      if (reads(s)) out.push_back(s);
    return out;
  }
};

std::string listed(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

TEST_F(PerPagerPlans, SqliteSearchesEveryTableThatGrows) {
  const std::string db = dir.path() + "/line.db";
  const std::vector<std::string> statements = run_pagers(db);
  ASSERT_GE(statements.size(), 5u) << "the trace caught the pager's statements:\n" << listed(traced);
  EXPECT_EQ(sqlite_scans(db, {"SELECT id FROM records WHERE text = 'x'"}).size(), 1u) << "a walk is caught";
  const std::vector<std::string> scans = sqlite_scans(db, statements);
  EXPECT_TRUE(scans.empty()) << scans.size() << " statements scan:\n" << listed(scans);
}

// The summaries read the running tallies and the duplicates raised as rows were stored: none of
// their statements walks the rows (the whole record's tallies, a few rows per station, order and
// kind, may be read through).
TEST_F(PerPagerPlans, SummariesNeverWalkTheRows) {
  const std::string db = dir.path() + "/line.db";
  run_pagers(db);
  traced.clear();
  constexpr long long kHour = 3600000;
  const long long now = record::now_ms(), hour = now - now % kHour;
  record::Summary sum;
  record::OrderCounts counts;
  int passes = 0;
  for (std::optional<long long> since : {std::optional<long long>{}, std::optional<long long>{now - 90000}})
    EXPECT_EQ(record::summarize(since, &sum, "A1", ""), record::kOk) << record::reason();
  EXPECT_EQ(record::order_counts("A1", &counts), record::kOk);
  EXPECT_EQ(record::order_passes("A1", &passes), record::kOk);
  EXPECT_EQ(passes, 2);
  record::Reader* r = record::open_reader(db.c_str(), "vantiro");
  std::vector<record::Hour> hours;
  std::vector<record::Bar> by_text, by_port;
  std::vector<record::Counter> counters;
  std::vector<record::Duplicate> dups;
  record::DuplicateTotals dup_counts;
  EXPECT_EQ(record::summary(r, now - 90000, &sum), record::kOk);
  EXPECT_EQ(record::shift(r, hour - 11 * kHour, 12, &hours), record::kOk);
  EXPECT_EQ(record::pareto(r, now - 5 * kHour - 1234, now, &by_text, &by_port), record::kOk);
  EXPECT_EQ(record::counters(r, &counters), record::kOk);
  EXPECT_EQ(record::order_counts(r, "A1", &counts), record::kOk);
  EXPECT_EQ(record::duplicates(r, &dups, &dup_counts), record::kOk);
  record::close_reader(r);
  std::vector<std::string> statements;
  for (const std::string& sql : traced)
    if (reads(sql)) statements.push_back(sql);
  ASSERT_GE(statements.size(), 8u) << listed(traced);
  std::vector<std::string> walks;
  for (const std::string& scan : sqlite_scans(db, statements))
    // The maybe-written rows are listed whole: their own partial index holds only them.
    if (scan.find("USING INDEX records_maybe_at") == std::string::npos &&
        (scan.find("SCAN records") != std::string::npos || scan.find("SCAN duplicates") != std::string::npos ||
         scan.find("SCAN tallies") != std::string::npos))
      walks.push_back(scan);
  EXPECT_TRUE(walks.empty()) << walks.size() << " statements walk:\n" << listed(walks);
}

TEST_F(PerPagerPlans, PostgresSearchesEveryTableThatGrows) {
  const char* pg = std::getenv("VANTIRO_TEST_PG");
  if (!pg || !*pg) GTEST_SKIP() << "VANTIRO_TEST_PG unset: no throwaway PostgreSQL server (scripts/with-postgres.sh)";
  // The statements are the same on both stores; SQLite's trace gives them with their values.
  const std::vector<std::string> statements = run_pagers(dir.path() + "/line.db");
  record::reset();
  const std::string schema = "t" + std::to_string(getpid()) + "_plans";
  PGconn* admin = PQconnectdb(pg);
  PQclear(PQexec(admin, ("CREATE SCHEMA " + schema).c_str()));
  const std::string target = std::string(pg) + " options='-csearch_path=" + schema + "'";
  shell::reset_all();
  image::set_file_name("vantiro");
  record::open_target(target.c_str(), image::file_name);
  make_order();  // the store's schema, the live table's too, made by the station itself
  std::string why;
  job::OrderRun run;
  EXPECT_EQ(job::open_run("A1", -1, {}, &run, &why), job::kRunGo) << why;
  EXPECT_EQ(postgres_scans(target, {"SELECT id FROM records WHERE text = 'x'"}).size(), 1u) << "a walk is caught";
  const std::vector<std::string> scans = postgres_scans(target, statements);
  record::reset();
  PQclear(PQexec(admin, ("SET client_min_messages = warning; DROP SCHEMA " + schema + " CASCADE").c_str()));
  PQfinish(admin);
  EXPECT_TRUE(scans.empty()) << scans.size() << " statements scan:\n" << listed(scans);
}

}  // namespace
}  // namespace vantiro
