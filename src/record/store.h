// store.h: the two backends under the record, each one small SQL executor.
//
// SQL is written once with $1..$n placeholders; the SQLite side binds them as
// ?1..?n. A row holds every column as text, NULL as nullopt, and a blob as
// its raw bytes.
//
// Each backend is one Backend table of these calls; record chooses the table
// once, when the store is selected.
//
//   connect      opens (SQLite: and creates) the store unless already open; false + err;
//                fresh when just opened, for the record to migrate
//                (SQLite: without create a missing file stays missing, err.absent)
//   disconnect   closes it; safe when closed
//   abandon      drops it unclosed: a forked child must not end its parent's session
//   exec         one statement with parameters, rows when asked; false + err
//   each         exec's query, each row handed to a callback as it comes, none kept
//   script       several statements without parameters (schema)
//
// Deadlines: the record sets one per public call (monotonic ms). SQLite waits
// for its lock up to the busy timeout; PostgreSQL polls its socket and drops
// the connection when the deadline passes, so the next call reconnects.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantiro::record::store {

struct Param {
  enum Type { null, integer, text, blob } type = null;
  long long i = 0;
  std::string s;  // text, or the raw bytes of a blob
};
Param null_param();
Param int_param(long long v);
Param text_param(std::string v);
Param blob_param(std::string bytes);

using Row = std::vector<std::optional<std::string>>;
using RowFn = std::function<void(const Row&)>;  // one row of a streamed query, valid for the call only

struct Error {
  std::string text;     // one line
  bool retry = false;   // a deadlock or serialisation failure: the transaction may simply run again
  bool absent = false;  // the SQLite file does not exist, and connect was not to create it
};

long long mono_ms();
void set_deadline(long long mono);  // the current call's end
long long deadline();
// The sleep of SQLite's busy handlers before retry `count` (0 first) of a lock another connection
// holds: 200 us, doubling to 3.2 ms. SQLite's own backs off to 100 ms, which costs more than the
// transactions of stations claiming at once; a fixed short one wakes a worker thousands of times a
// second while another commits (a commit's sync holds the lock for milliseconds), and a line of
// sixteen ports then spends its CPU on the lock.
constexpr int busy_sleep_us(int count) { return 200 << (count < 4 ? count : 4); }

// The schema as migration steps; schema_version holds how many have run.
extern const char* const schema_steps[];
extern const int schema_step_count;
std::string dialect(const char* sql, bool postgres);  // SQLite's SQL in PostgreSQL's types; "{pass}" as pass_condition()
std::string pass_condition();  // "operation = 'write' AND result = <kPass>": what makes a row a PASS
std::string spent_condition(); // a PASS, or a row whose identity may be in a pager: what the guard takes as used

// One backend's calls. create matters to SQLite only: a server is reached as always.
struct Backend {
  bool postgres;
  const char* begin;  // opens a writer's transaction
  bool (*connect)(const std::string& target, bool create, bool* fresh, Error* err);
  void (*disconnect)();
  void (*abandon)();
  bool (*exec)(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, Error* err);
  bool (*script)(const char* sql, Error* err);
  bool (*each)(const std::string& sql, const std::vector<Param>& params, const RowFn& row, Error* err);
};
extern const Backend sqlite_backend;
extern const Backend pg_backend;

namespace sqlite {
bool connect(const std::string& path, bool create, bool* fresh, Error* err);  // fresh: just opened, not yet migrated
void disconnect();
void abandon();  // forgets a connection inherited across fork without touching it
bool exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, Error* err);
bool script(const char* sql, Error* err);
bool each(const std::string& sql, const std::vector<Param>& params, const RowFn& row, Error* err);
}  // namespace sqlite

namespace pg {
bool connect(const std::string& conninfo, bool* fresh, Error* err);
void disconnect();
void abandon();
bool exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, Error* err);
bool script(const char* sql, Error* err);
bool each(const std::string& sql, const std::vector<Param>& params, const RowFn& row, Error* err);
// A connection kept aside, so a handle (the line view's reader, a station's
// live rows) has a session of its own: swap exchanges it with the current one
// around the handle's calls; drop closes it.
struct Aside {
  void* conn = nullptr;
  std::string info;
};
void swap(Aside* a);
void drop(Aside* a);
}  // namespace pg

}  // namespace vantiro::record::store
