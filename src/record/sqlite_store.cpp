// sqlite_store.cpp: the embedded store, through SQLite's C API.
//
// WAL with synchronous=FULL: a committed record survives a power cut, and
// readers never block the writer. Writers serialise on BEGIN IMMEDIATE and
// wait for each other until the call's deadline.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "record/files.h"
#include "record/store.h"

namespace vantiro::record::store::sqlite {

namespace {

sqlite3* db = nullptr;
std::string db_path;

bool fail(Error* err, const char* what) {
  err->text = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
  const int code = db ? sqlite3_errcode(db) & 0xFF : SQLITE_NOMEM;
  err->retry = code == SQLITE_BUSY || code == SQLITE_LOCKED;
  return false;
}

// Waits for another connection's lock until the call's deadline (busy_sleep_us).
int on_busy(void*, int count) {
  if (mono_ms() >= deadline()) return 0;
  usleep(busy_sleep_us(count));
  return 1;
}

// One statement, finalized however the call ends.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

// Switches the file to WAL. On a new file that takes an exclusive lock, and
// SQLite answers a clash with another connection doing the same with BUSY at
// once instead of through the busy handler; so the switch is tried again
// until the deadline. A file already in WAL answers at once. A file system
// that cannot do WAL answers with the old mode, which is kept as before.
bool wal(Error* err) {
  for (;;) {
    if (script("PRAGMA journal_mode=WAL", err)) return true;
    if (!err->retry || mono_ms() >= deadline()) return false;
    usleep(1000);
  }
}

}  // namespace

bool connect(const std::string& path, bool create, bool* fresh, Error* err) {
  *fresh = false;
  if (db && db_path == path) return true;
  disconnect();
  err->retry = false;
  // SQLite opens the file itself, so it is looked at first (files.h) and
  // then given the path to the very file allowed, never through a link.
  std::string real;
  struct stat st {};
  bool exists = false;
  int e = 0;
  const FileRefusal refused = resolve(path, &real, &st, &exists, &e);
  if (refused != FileRefusal::none) {
    err->text = path + ": " + file_text[static_cast<int>(refused)];
    return false;
  }
  // A path that cannot be looked at (a folder that is a file) fails in SQLite's own words below.
  if (!create && !exists && e == 0) {
    err->text = path + ": no such file";
    err->absent = true;
    return false;
  }
  // Without create, a file removed since the look fails to open rather than coming back empty.
  const int flags =
      SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(real.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    fail(err, path.c_str());
    disconnect();
    return false;
  }
  // The file opened is the one looked at: nothing was swapped in meanwhile.
  struct stat now {};
  if (::lstat(real.c_str(), &now) == 0 && (!S_ISREG(now.st_mode) || (exists && now.st_ino != st.st_ino))) {
    err->text = path + ": " + file_text[static_cast<int>(FileRefusal::changed)];
    disconnect();
    return false;
  }
  sqlite3_busy_handler(db, on_busy, nullptr);
  sqlite3_extended_result_codes(db, 0);
  if (!wal(err) || !script("PRAGMA synchronous=FULL", err)) {
    err->text = path + ": " + err->text;
    disconnect();
    return false;
  }
  db_path = path;
  *fresh = true;
  return true;
}

void disconnect() {
  if (db) sqlite3_close_v2(db);
  db = nullptr;
  db_path.clear();
}

void abandon() {
  db = nullptr;
  db_path.clear();
}

bool script(const char* sql, Error* err) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  fail(err, "sqlite");
  sqlite3_free(msg);
  return false;
}

bool each(const std::string& sql, const std::vector<Param>& params, const RowFn& each_row, Error* err) {
  std::string text = sql;
  for (char& c : text)
    if (c == '$') c = '?';
  Stmt st;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &st.s, nullptr) != SQLITE_OK) return fail(err, "sqlite");
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    const int n = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    switch (p.type) {
      case Param::null: rc = sqlite3_bind_null(st.s, n); break;
      case Param::integer: rc = sqlite3_bind_int64(st.s, n, p.i); break;
      case Param::text: rc = sqlite3_bind_text(st.s, n, p.s.data(), static_cast<int>(p.s.size()), SQLITE_TRANSIENT); break;
      case Param::blob: rc = sqlite3_bind_blob(st.s, n, p.s.data(), static_cast<int>(p.s.size()), SQLITE_TRANSIENT); break;
    }
    if (rc != SQLITE_OK) return fail(err, "sqlite");
  }
  // One row buffer for the whole query: its cells keep their capacity from row to row.
  Row row;
  for (;;) {
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return fail(err, "sqlite");
    if (!each_row) continue;
    const int cols = sqlite3_column_count(st.s);
    row.resize(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
      std::optional<std::string>& cell = row[static_cast<size_t>(c)];
      const int type = sqlite3_column_type(st.s, c);
      if (type == SQLITE_NULL) {
        cell.reset();
      } else if (type == SQLITE_BLOB) {
        const void* b = sqlite3_column_blob(st.s, c);
        if (!cell) cell.emplace();
        cell->assign(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st.s, c)));
      } else {
        const unsigned char* t = sqlite3_column_text(st.s, c);
        if (!cell) cell.emplace();
        cell->assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st.s, c)));
      }
    }
    each_row(row);
  }
}

bool exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, Error* err) {
  if (!rows) return each(sql, params, nullptr, err);
  return each(sql, params, [rows](const Row& r) { rows->push_back(r); }, err);
}

}  // namespace vantiro::record::store::sqlite

namespace vantiro::record::store {
const Backend sqlite_backend = {false,          "BEGIN IMMEDIATE", sqlite::connect, sqlite::disconnect, sqlite::abandon,
                                sqlite::exec,   sqlite::script,    sqlite::each};
}  // namespace vantiro::record::store
