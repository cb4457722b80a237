// sqlite_store.cpp: the embedded store, through SQLite's C API.
//
// WAL with synchronous=FULL: a committed record survives a power cut, and
// readers never block the writer. Writers serialise on BEGIN IMMEDIATE and
// wait for each other until the call's deadline. Every open, the line view's
// read-only one too, looks at the path first (files.h), so no owner of a
// connection follows a planted link or opens anything but a regular file.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

#include "record/files.h"
#include "record/record.h"
#include "record/store.h"

namespace vantiro::record::store {

namespace {

// One statement for one call: however the call ends, a kept one is reset and
// its bindings cleared (so it holds no read transaction and no parameter),
// any other finalized.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  bool kept = false;
  ~Stmt() {
    if (!kept) {
      sqlite3_finalize(s);
    } else {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
};

class Sqlite final : public Connection {
 public:
  ~Sqlite() override { disconnect(); }
  bool postgres() const override { return false; }
  const char* begin() const override { return "BEGIN IMMEDIATE"; }
  bool connect(const std::string& path, const Open& how, bool* fresh, Error* err) override;
  void disconnect() override;
  void abandon() override;
  bool exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, Error* err) override;
  bool each(const std::string& sql, const std::vector<Param>& params, const RowFn& row, Error* err) override;
  bool script(const char* sql, Error* err) override;

 private:
  bool fail(Error* err, const char* what) const;
  bool prepare(const std::string& text, Stmt* st, Error* err);
  void drop_kept();
  bool wal(Error* err);
  static int on_busy(void* self, int);
  static int on_progress(void* self);

  sqlite3* db_ = nullptr;
  std::string path_;
  bool keep_ = false;                                     // Open::keep_statements
  std::unordered_map<std::string, sqlite3_stmt*> kept_;  // by their text, as prepared
};

bool Sqlite::fail(Error* err, const char* what) const {
  const int code = db_ ? sqlite3_errcode(db_) & 0xFF : SQLITE_NOMEM;
  if (code == SQLITE_INTERRUPT)
    err->text = "the query took longer than " + std::to_string(kDeadlineMs) + " ms";
  else
    err->text = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
  err->retry = code == SQLITE_BUSY || code == SQLITE_LOCKED;
  return false;
}

// Waits for another connection's lock until the call's deadline (busy_sleep_us).
int Sqlite::on_busy(void* self, int count) {
  if (mono_ms() >= static_cast<Sqlite*>(self)->deadline()) return 0;
  usleep(busy_sleep_us(count));
  return 1;
}

// Cuts a statement off at the deadline: SQLite then answers SQLITE_INTERRUPT.
int Sqlite::on_progress(void* self) { return mono_ms() >= static_cast<Sqlite*>(self)->deadline() ? 1 : 0; }

// Switches the file to WAL. On a new file that takes an exclusive lock, and
// SQLite answers a clash with another connection doing the same with BUSY at
// once instead of through the busy handler; so the switch is tried again
// until the deadline. A file already in WAL answers at once. A file system
// that cannot do WAL answers with the old mode, which is kept as before.
bool Sqlite::wal(Error* err) {
  for (;;) {
    if (script("PRAGMA journal_mode=WAL", err)) return true;
    if (!err->retry || mono_ms() >= deadline()) return false;
    usleep(1000);
  }
}

bool Sqlite::connect(const std::string& path, const Open& how, bool* fresh, Error* err) {
  *fresh = false;
  if (db_ && path_ == path) return true;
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
  const bool create = how.create && !how.read_only;
  // A path that cannot be looked at (a folder that is a file) fails in SQLite's own words below.
  if (!create && !exists && e == 0) {
    err->text = path + ": no such file";
    err->absent = true;
    return false;
  }
  // Without create, a file removed since the look fails to open rather than coming back empty.
  const int flags = (how.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | (create ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  // A small cache takes its pages one at a time, not in SQLite's first bulk of them. That choice is
  // the process's and counts only before its first open; the form, which asks for it, has no other.
  if (how.cache_kib > 0) (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  if (sqlite3_open_v2(real.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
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
  sqlite3_busy_handler(db_, on_busy, this);
  if (how.interrupt) sqlite3_progress_handler(db_, 1000, on_progress, this);
  sqlite3_extended_result_codes(db_, 0);
  // A reader takes the journal as the writers left it.
  if (!how.read_only && (!wal(err) || !script("PRAGMA synchronous=FULL", err))) {
    err->text = path + ": " + err->text;
    disconnect();
    return false;
  }
  if (how.cache_kib > 0 && !script(("PRAGMA cache_size=-" + std::to_string(how.cache_kib)).c_str(), err)) {
    err->text = path + ": " + err->text;
    disconnect();
    return false;
  }
  path_ = path;
  keep_ = how.keep_statements;
  *fresh = true;
  return true;
}

// Drops the kept statements; one still stepping (a call in progress) stays until the next drop.
void Sqlite::drop_kept() {
  for (auto k = kept_.begin(); k != kept_.end();) {
    if (db_ && sqlite3_stmt_busy(k->second)) {
      ++k;
      continue;
    }
    sqlite3_finalize(k->second);
    k = kept_.erase(k);
  }
}

void Sqlite::disconnect() {
  for (auto& [text, st] : kept_) sqlite3_finalize(st);
  kept_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  path_.clear();
}

// The statements belong to the abandoned handle: they go with it, unfinalized.
void Sqlite::abandon() {
  kept_.clear();
  db_ = nullptr;
  path_.clear();
}

// A kept statement when there is one not in use, else a new one, kept when the connection keeps them.
bool Sqlite::prepare(const std::string& text, Stmt* st, Error* err) {
  const auto k = keep_ ? kept_.find(text) : kept_.end();
  if (k != kept_.end()) {
    if (!sqlite3_stmt_busy(k->second)) {
      st->s = k->second;
      st->kept = true;
      return true;
    }
  }
  if (sqlite3_prepare_v2(db_, text.c_str(), -1, &st->s, nullptr) != SQLITE_OK) return fail(err, "sqlite");
  if (keep_ && st->s && k == kept_.end()) {
    if (kept_.size() >= kKeptStatements) drop_kept();
    kept_.emplace(text, st->s);
    st->kept = true;
  }
  return true;
}

bool Sqlite::script(const char* sql, Error* err) {
  if (!db_) {
    err->text = "sqlite: not connected";
    err->retry = false;
    return false;
  }
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  fail(err, "sqlite");
  sqlite3_free(msg);
  return false;
}

bool Sqlite::each(const std::string& sql, const std::vector<Param>& params, const RowFn& each_row, Error* err) {
  if (!db_) {
    err->text = "sqlite: not connected";
    err->retry = false;
    return false;
  }
  std::string text = sql;
  for (char& c : text)
    if (c == '$') c = '?';
  Stmt st;
  if (!prepare(text, &st, err)) return false;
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

bool Sqlite::exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, Error* err) {
  if (!rows) return each(sql, params, nullptr, err);
  return each(sql, params, [rows](const Row& r) { rows->push_back(r); }, err);
}

}  // namespace

std::unique_ptr<Connection> sqlite_connection() { return std::make_unique<Sqlite>(); }

}  // namespace vantiro::record::store
