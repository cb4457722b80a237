// connection.cpp: choosing the store, reaching it, and its transactions.
//
// The store is reached lazily: open() only records the choice, and the first
// call that needs the store connects (and migrates a new one) within its own
// deadline. The connection is the station's own: the line view's reader and
// a port's live rows each open theirs (views.cpp), so nothing here is shared
// with another thread. A forked child gets a connection of its own at its
// first call.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "record/session.h"

namespace vantiro::record {

Module mod;

namespace {

// Serialises schema migrations across stations, with the record's schema as the
// lock's second key: two records of one database migrate apart.
constexpr long long kPgLockKey = 0x56414e54;

// The version the schema steps have reached; 0 in a store without any.
constexpr const char* kVersionSql = "SELECT COALESCE(MAX(version), 0) FROM schema_version";

// Every text of a backend passes here or through connect() on its way to the
// reason, so no password of the target reaches a screen or a log.
bool note(bool ok, const store::Error& err) {
  if (!ok) {
    mod.reason = redact(err.text, mod.target);
    mod.retry = err.retry;
  }
  return ok;
}

// Whether the store's schema is this station's, read outside any transaction
// and without the writers' lock: a store that says so is complete, since the
// version is written in the steps' own transaction. A store without the table
// (a new one) answers an error, which costs nothing here.
bool up_to_date() {
  std::vector<store::Row> rows;
  store::Error err;
  if (!mod.conn->exec(kVersionSql, {}, &rows, &err)) return false;
  return rows.size() == 1 && rows[0][0] && std::atoi(rows[0][0]->c_str()) == store::schema_step_count;
}

// Runs the missing schema steps. The version is read under the writers' lock
// (BEGIN IMMEDIATE, or the advisory lock on PostgreSQL), so of several
// stations opening a new store at once one creates it and the others find it
// done.
//
// A step rebuilds running counts from every row, which on a long record takes
// minutes, not a call's 2 s: cut off there, it would roll back at every open
// and leave the record unusable. So the steps, and the other stations' wait
// for the one that runs them, get kSchemaDeadlineMs; the call then has what
// was left of its own deadline.
bool migrate() {
  const long long left = call_end() - store::mono_ms();
  struct Restore {
    long long left;
    ~Restore() { mod.conn->set_deadline(store::mono_ms() + std::max(0LL, left)); }
  } restore{left};
  mod.conn->set_deadline(store::mono_ms() + std::max<long long>(left, kSchemaDeadlineMs));
  Transaction tx;
  if (!tx.ok()) return false;
  const bool postgres = mod.conn->postgres();
  const std::string server_wait = std::to_string(kSchemaDeadlineMs);
  std::vector<store::Row> rows;
  if (!((!postgres || script("SET LOCAL statement_timeout = " + server_wait + "; SET LOCAL lock_timeout = " +
                             server_wait)) &&
        (!postgres || run("SELECT pg_advisory_xact_lock($1, hashtext(current_schema()))", {store::int_param(kPgLockKey)})) &&
        script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)") &&
        run(kVersionSql, {}, &rows)) ||
      rows.empty() || !rows[0][0])
    return false;
  const int version = std::atoi(rows[0][0]->c_str());
  if (version > store::schema_step_count) {
    mod.reason = "record schema " + std::to_string(version) + " is newer than this station";
    mod.retry = false;
    return false;
  }
  for (int i = version; i < store::schema_step_count; ++i)
    if (!script(store::dialect(store::schema_steps[i], postgres))) return false;
  if (version < store::schema_step_count &&
      !(run("DELETE FROM schema_version", {}) &&
        run("INSERT INTO schema_version (version) VALUES ($1)", {store::int_param(store::schema_step_count)})))
    return false;
  if (!tx.commit()) return false;
  // A rebuild leaves its pages in the write-ahead log, which every later
  // reader would walk until a checkpoint: give them back now.
  if (!postgres && version > 0 && version < store::schema_step_count) (void)script("PRAGMA wal_checkpoint(TRUNCATE)");
  return true;
}

}  // namespace

bool is_conninfo(const std::string& t) {
  if (t.rfind("postgresql://", 0) == 0 || t.rfind("postgres://", 0) == 0) return true;
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  const size_t key = i;
  while (i < t.size() && (std::isalpha(static_cast<unsigned char>(t[i])) || t[i] == '_')) ++i;
  while (i < t.size() && t[i] == ' ') ++i;
  return i > key && i < t.size() && t[i] == '=';
}

// --- the connection ------------------------------------------------------------------

bool run(const std::string& sql, const std::vector<store::Param>& params, std::vector<store::Row>* rows) {
  store::Error err;
  return note(mod.conn->exec(sql, params, rows, &err), err);
}

Code run_exec(const std::string& sql, const std::vector<store::Param>& params, std::vector<store::Row>* rows) {
  return run(sql, params, rows) ? kOk : kUnreachable;
}

bool each(const std::string& sql, const std::vector<store::Param>& params, const store::RowFn& row) {
  store::Error err;
  return note(mod.conn->each(sql, params, row, &err), err);
}

bool script(const std::string& sql) {
  store::Error err;
  return note(mod.conn->script(sql.c_str(), &err), err);
}

Transaction::Transaction() : open_(script(mod.conn->begin())) {}

// Keeps the failure that ended the transaction, and whether it may simply run again.
Transaction::~Transaction() {
  if (!open_) return;
  const std::string keep = mod.reason;
  const bool keep_retry = mod.retry;
  script("ROLLBACK");
  mod.reason = keep;
  mod.retry = keep_retry;
}

bool Transaction::commit() {
  if (!open_) return false;
  if (!script("COMMIT")) return false;
  open_ = false;
  return true;
}

// A child of fork() leaves its parent's connection alone: closing it would end the parent's session.
void disconnect() {
  if (mod.conn) {
    if (mod.owner != 0 && mod.owner != getpid())
      mod.conn->abandon();
    else
      mod.conn->disconnect();
  }
  mod.owner = getpid();
}

// At exit a SQLite connection is left open, as the process ending leaves it:
// closing the last one would checkpoint the WAL on every command's way out.
// A server's session is ended properly, unless it is a forked child's copy.
Module::~Module() {
  if (conn && (!conn->postgres() || (owner != 0 && owner != getpid()))) conn->abandon();
}

long long call_end() { return mod.conn ? mod.conn->deadline() : 0; }

Share::Share(long long until) : call_end_(call_end()) {
  if (mod.conn) mod.conn->set_deadline(std::min(until, call_end_));
}

Share::~Share() {
  if (mod.conn) mod.conn->set_deadline(call_end_);
}

bool connect(bool* absent) {
  if (mod.owner != getpid()) disconnect();
  mod.conn->set_deadline(store::mono_ms() + kDeadlineMs);
  return reconnect(absent);
}

bool reconnect(bool* absent) {
  store::Error err;
  bool fresh = false;
  store::Open how;
  how.create = !absent;
  how.cache_kib = mod.cache == Cache::small ? kSmallCacheKib : 0;
  const bool ok = mod.conn->connect(mod.target, how, &fresh, &err);
  if (absent) *absent = err.absent;
  if (!ok) {
    if (!err.absent) mod.reason = redact(err.text, mod.target);
    return false;
  }
  // Another station creating the same store may hold it for a moment in ways
  // the busy handler does not cover: try again until the deadline.
  while (fresh) {
    mod.retry = false;
    if (up_to_date() || migrate()) break;
    if (!mod.retry || store::mono_ms() >= call_end()) {
      disconnect();
      return false;
    }
    usleep(1000);
  }
  return true;
}

Code enter(bool* absent) {
  mod.reason.clear();
  mod.notice.clear();
  if (absent) *absent = false;
  if (mod.kind == Kind::off) return kOff;
  return connect(absent) ? kOk : kUnreachable;
}

// --- store selection -------------------------------------------------------------

void open(const platform::Context& context, const char* program, Cache cache) {
  open_target(context.record.c_str(), program);
  mod.station = context.station;
  mod.guard = context.guard;
  mod.cache = cache;
}

void open_target(const char* text, const char* program) {
  disconnect();
  const std::string base = program ? program : "";
  const std::string t = text ? text : "";
  mod.spool_path = base + ".spool";
  mod.reason.clear();
  mod.notice.clear();
  if (t.empty()) {
    mod.kind = Kind::sqlite;
    mod.target = base + ".db";
  } else if (strcasecmp(t.c_str(), "off") == 0) {
    mod.kind = Kind::off;
    mod.target.clear();
  } else if (is_conninfo(t)) {
    mod.kind = Kind::postgres;
    mod.target = t;
  } else {
    mod.kind = Kind::sqlite;
    mod.target = t;
  }
  mod.conn = mod.kind == Kind::off        ? nullptr
             : mod.kind == Kind::postgres ? store::pg_connection()
                                          : store::sqlite_connection();
}

void close() { disconnect(); }

void reset() {
  disconnect();
  mod = Module{};
  mod.owner = getpid();
}

Kind active() { return mod.kind; }

std::string reason() { return mod.reason; }

std::string words(Code c) { return mod.reason.empty() ? code_text[c] : mod.reason; }

// --- time ----------------------------------------------------------------------------

void set_clock(long long (*fn)()) { mod.clock = fn; }

long long now_ms() {
  if (mod.clock) return mod.clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vantiro::record
