// bench_store.h: the long records the benchmarks time, built once and kept, never a test's.
//
//   sqlite_store(n, &path)      stores/records-N.db under this build's folder (or $VANTIRO_BENCH_STORES);
//                               made on the first call
//   pg_store(conninfo, n, &ci)  database records_N on the server conninfo names; made on the first call
//
// Both make the schema through the record layer (so it is the station's own, migrations and all),
// then put the rows in with one INSERT ... SELECT over a counter and count the tallies from them.
// The rows are what five years of a busy line leave: 8 stations, 16 ports, an order per 100,000
// pagers, one FAIL in 50; slot-0 capcodes 100000001 onwards, each once, and serial numbers
// 10000-99999 over and over (five digits cannot hold 10^7 pagers), so 00001-09999 are free for a
// bench's own order. Images are left out: they cost the disk, not the queries. A store is built
// under another name and renamed when complete, so a run killed half-way builds it again.
#pragma once
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "record/record.h"
#include "record/tallies.h"

namespace vantiro::bench {

// The rows 1..n as one INSERT ... SELECT; pad(x, w) is the store's way to write x in w digits.
inline std::string bulk_rows(long long n, bool postgres) {
  const auto pad = [postgres](const std::string& x, int w) {
    return postgres ? "lpad((" + x + ")::text, " + std::to_string(w) + ", '0')"
                    : "printf('%0" + std::to_string(w) + "d', " + x + ")";
  };
  const std::string from = postgres ? " FROM generate_series(1, " + std::to_string(n) + ") AS k(i)"
                                    : " FROM k";
  const std::string with = postgres ? "" : "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                                               std::to_string(n) + ") ";
  return with +
         "INSERT INTO records (uuid, at, at_ms, ms, station, port, mode, operation, result, text, serial_no, "
         "cap0, cap1, cap2, cap3, cap4, cap5, \"order\", \"operator\") "
         "SELECT 'u' || i, '2026-01-01T00:00:00.000Z', 1767225600000 + i * 1700, 1700, 'line-' || (i % 8), "
         "'/dev/ttyUSB' || (i % 16), 'factory', 'write', CASE WHEN i % 50 = 0 THEN 5 ELSE 7 END, "
         "CASE WHEN i % 50 = 0 THEN '!! Data error !!' ELSE 'Data write end' END, " +
         pad("10000 + i % 90000", 5) + ", '' || (100000000 + i), '', '', '', '', '', 'W' || (i / 100000), 'ann'" +
         from;
}

// VANTIRO_BENCH_STORES names another folder, so that several build trees share one set of stores
// (the record refuses a path through a symbolic link, so a link to it would not do).
inline std::string stores_folder() {
  const char* shared = std::getenv("VANTIRO_BENCH_STORES");
  const std::string s = shared && *shared ? std::string(shared) : std::string(VANTIRO_BIN_DIR) + "/stores";
  mkdir(s.c_str(), 0755);
  return s;
}

// The station makes its schema on its first call into the record.
inline bool make_schema(const std::string& target) {
  record::open_target(target.c_str(), "bench");
  const bool ok = record::claim("bench:make", "00000", "") == record::kOk;
  record::release("bench:make");
  record::close();
  return ok;
}

inline bool sqlite_store(long long n, std::string* path) {
  *path = stores_folder() + "/records-" + std::to_string(n) + ".db";
  struct stat st {};
  if (stat(path->c_str(), &st) == 0) return true;
  const double t0 = mono_ms();
  const std::string building = *path + ".building";
  for (const char* end : {"", "-wal", "-shm"}) unlink((building + end).c_str());
  if (!make_schema(building)) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open(building.c_str(), &db) != SQLITE_OK) return false;
  // The records' indexes are made again after the rows: one sort each instead of 10^7 inserts.
  std::vector<std::string> indexes;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'records' "
                         "AND sql IS NOT NULL", -1, &q, nullptr);
  std::string drops;
  while (q && sqlite3_step(q) == SQLITE_ROW) {
    drops += std::string("DROP INDEX \"") + reinterpret_cast<const char*>(sqlite3_column_text(q, 0)) + "\";";
    indexes.push_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 1)));
  }
  sqlite3_finalize(q);
  // No journal while building: a WAL would hold a second copy of every page until the end.
  std::string sql = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;" + drops + bulk_rows(n, false) + ";";
  for (const std::string& i : indexes) sql += i + ";";
  sql += std::string(record::kReindexScript) + " COMMIT; PRAGMA journal_mode = WAL;";
  char* err = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "bench: building %s: %s\n", path->c_str(), err ? err : "?");
  sqlite3_free(err);
  sqlite3_close(db);
  if (!ok || rename(building.c_str(), path->c_str()) != 0) return false;
  std::fprintf(stderr, "bench: %s built in %.0f s\n", path->c_str(), (mono_ms() - t0) / 1000);
  return true;
}

inline bool pg_exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "bench: %s\n", PQerrorMessage(c));
  PQclear(r);
  return ok;
}

inline bool pg_store(const std::string& conninfo, long long n, std::string* out) {
  const std::string name = "records_" + std::to_string(n);
  *out = conninfo + " dbname=" + name;
  PGconn* admin = PQconnectdb(conninfo.c_str());
  if (PQstatus(admin) != CONNECTION_OK) {
    std::fprintf(stderr, "bench: %s\n", PQerrorMessage(admin));
    PQfinish(admin);
    return false;
  }
  PGresult* r = PQexec(admin, ("SELECT 1 FROM pg_database WHERE datname = '" + name + "'").c_str());
  const bool have = PQntuples(r) == 1;
  PQclear(r);
  if (have) {
    PQfinish(admin);
    return true;
  }
  const double t0 = mono_ms();
  const std::string building = name + "_building";
  bool ok = pg_exec(admin, "DROP DATABASE IF EXISTS " + building) && pg_exec(admin, "CREATE DATABASE " + building);
  const std::string target = conninfo + " dbname=" + building;
  ok = ok && make_schema(target);
  if (ok) {
    PGconn* c = PQconnectdb(target.c_str());
    ok = PQstatus(c) == CONNECTION_OK && pg_exec(c, "SET statement_timeout = 0") && pg_exec(c, "BEGIN") &&
         pg_exec(c, bulk_rows(n, true)) && pg_exec(c, record::kReindexScript) &&
         pg_exec(c, "COMMIT") && pg_exec(c, "VACUUM ANALYZE");
    PQfinish(c);
  }
  ok = ok && pg_exec(admin, "ALTER DATABASE " + building + " RENAME TO " + name);
  PQfinish(admin);
  if (ok) std::fprintf(stderr, "bench: PostgreSQL %s built in %.0f s\n", name.c_str(), (mono_ms() - t0) / 1000);
  return ok;
}

}  // namespace vantiro::bench
