// store.h: the two backends under the record, each one small SQL executor.
//
// SQL is written once with $1..$n placeholders; the SQLite side binds them as
// ?1..?n. A row holds every column as text, NULL as nullopt, and a blob as
// its raw bytes.
//
// A Connection is one backend's session, and has one owner: the station's
// record (record::mod), a line view's Reader or a port's LiveWriter. Nothing
// else reaches it, so two owners in one process (the server's threads) never
// share a session, a transaction or a deadline. Each owner keeps its own lock
// when its calls may come from several threads.
//
//   sqlite_connection / pg_connection   a closed connection to one backend
//   connect      opens the store unless already open; false + err; fresh when just
//                opened, for the owner to migrate or prepare
//                (SQLite without how.create: a missing file stays missing, err.absent)
//   disconnect   closes it; safe when closed
//   abandon      drops it unclosed: a forked child must not end its parent's session
//   exec         one statement with parameters, rows when asked; false + err
//   each         exec's query, each row handed to a callback as it comes, none kept
//   script       several statements without parameters (schema)
//   set_deadline the end (monotonic ms) of the owner's current call, which every wait keeps
//
// Deadlines: an owner sets one per call. SQLite waits for its lock up to the
// deadline (and, with how.interrupt, cuts a statement off there); PostgreSQL
// polls its socket and drops the connection when the deadline passes, so the
// next call reconnects.
#pragma once
#include <functional>
#include <memory>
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
// Adds v to p and gives its placeholder ("$3"), for SQL built from parts.
std::string placeholder(std::vector<Param>& p, Param v);

using Row = std::vector<std::optional<std::string>>;
using RowFn = std::function<void(const Row&)>;  // one row of a streamed query, valid for the call only

struct Error {
  std::string text;     // one line
  bool retry = false;   // a deadlock or serialisation failure: the transaction may simply run again
  bool absent = false;  // the SQLite file does not exist, and connect was not to create it
};

long long mono_ms();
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

// How an owner opens its store. A server is reached as always; create and
// interrupt matter to SQLite only. A reader asks the same few questions on
// every page: parsing and planning them again cost more than answering.
struct Open {
  bool create = true;      // make a missing SQLite file
  bool read_only = false;  // SQLite opened read-only; a PostgreSQL session read-only from its first statement
  bool interrupt = false;  // a SQLite statement still running at the deadline is cut off
  bool keep_statements = false;  // each statement stays prepared for its next call (kKeptStatements); on a
                                 // server with one plan for any values and no JIT
  int cache_kib = 0;             // SQLite's page cache bound in KiB; 0 its own (2 MB)
};

// The most statements one connection keeps prepared; past it they are all dropped and kept anew.
constexpr size_t kKeptStatements = 64;

class Connection {
 public:
  virtual ~Connection() = default;  // closes the session, if any
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual bool postgres() const = 0;
  virtual const char* begin() const = 0;  // opens a writer's transaction
  virtual bool connect(const std::string& target, const Open& how, bool* fresh, Error* err) = 0;
  virtual void disconnect() = 0;
  virtual void abandon() = 0;
  virtual bool exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, Error* err) = 0;
  virtual bool each(const std::string& sql, const std::vector<Param>& params, const RowFn& row, Error* err) = 0;
  virtual bool script(const char* sql, Error* err) = 0;

  void set_deadline(long long mono) { deadline_ = mono; }
  long long deadline() const { return deadline_; }

 private:
  long long deadline_ = 0;
};

std::unique_ptr<Connection> sqlite_connection();  // sqlite_store.cpp
std::unique_ptr<Connection> pg_connection();      // pg_store.cpp: libpq is loaded at its first connect

}  // namespace vantiro::record::store
