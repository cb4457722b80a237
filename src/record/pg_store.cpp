// pg_store.cpp: the shared store, through libpq, never blocking past the deadline.
//
// libpq runs non-blocking here: the connection is started with
// PQconnectStartParams and driven by PQconnectPoll, each query is sent with
// PQsendQueryParams and its results collected as the socket becomes readable,
// and every wait is a poll() bounded by the call's deadline. When the deadline
// passes the connection is dropped, so a hung server costs one deadline and
// the next call starts clean.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "record/store.h"

namespace vantiro::record::store::pg {

namespace {

// libpq, and the TLS, Kerberos and LDAP libraries it brings, are loaded only
// when a station is pointed at a server: the form, the file commands and the
// embedded record start without them, which halves the start-up time and
// saves some 3 MB. A machine without libpq gets its reason as the record's.
#define VANTIRO_LIBPQ_CALLS(X) \
  X(PQclear) \
  X(PQconnectPoll) \
  X(PQconnectStartParams) \
  X(PQconsumeInput) \
  X(PQerrorMessage) \
  X(PQfinish) \
  X(PQflush) \
  X(PQfreemem) \
  X(PQftype) \
  X(PQgetResult) \
  X(PQgetisnull) \
  X(PQgetlength) \
  X(PQgetvalue) \
  X(PQisBusy) \
  X(PQnfields) \
  X(PQntuples) \
  X(PQresultErrorField) \
  X(PQresultErrorMessage) \
  X(PQresultStatus) \
  X(PQsendPrepare) \
  X(PQsendQuery) \
  X(PQsendQueryParams) \
  X(PQsendQueryPrepared) \
  X(PQsetSingleRowMode) \
  X(PQsetNoticeProcessor) \
  X(PQsetnonblocking) \
  X(PQsocket) \
  X(PQstatus) \
  X(PQunescapeBytea)

// libpq once loaded: the library, why loading failed (kept, so a machine without it is not
// asked again), and its call table.
struct Libpq {
  void* handle = nullptr;
  std::string reason;
#define X(name) decltype(&::name) name = nullptr;
  VANTIRO_LIBPQ_CALLS(X)
#undef X
};

Libpq lib;

bool load_libpq(std::string* why) {
  std::string& reason = lib.reason;
  if (lib.handle) return true;
  if (!reason.empty()) {
    *why = reason;
    return false;
  }
  void* h = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    reason = e ? e : "libpq.so.5: cannot be loaded";
    *why = reason;
    return false;
  }
#define X(name) lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(h, #name));
  VANTIRO_LIBPQ_CALLS(X)
#undef X
#define X(name) \
  if (!lib.name) reason = "libpq.so.5: no " #name;
  VANTIRO_LIBPQ_CALLS(X)
#undef X
  if (!reason.empty()) {
    ::dlclose(h);
    *why = reason;
    return false;
  }
  lib.handle = h;
  return true;
}

}  // namespace

namespace {

constexpr unsigned kByteaOid = 17;

// The thin RAII layer: a connection and a result each free themselves.
struct ConnFree {
  void operator()(PGconn* c) const { lib.PQfinish(c); }
};
struct ResultFree {
  void operator()(PGresult* r) const { lib.PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;
using Result = std::unique_ptr<PGresult, ResultFree>;

// libpq's messages run over several lines; the first says what failed.
std::string first_line(const char* msg) {
  std::string s = msg ? msg : "";
  const size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  // "connection to server on socket \"...\" failed: Connection refused" -> the cause
  const size_t f = s.find("failed: ");
  if (f != std::string::npos) s = s.substr(f + 8);
  return s.empty() ? "server error" : s;
}

bool fail(Error* err, const std::string& text) {
  err->text = "server: " + text;
  err->retry = false;
  return false;
}

// libpq prints server notices on stderr by default, which would land on the form.
void no_notice(void*, const char*) {}

class Pg final : public Connection {
 public:
  ~Pg() override { disconnect(); }
  bool postgres() const override { return true; }
  const char* begin() const override { return "BEGIN"; }
  bool connect(const std::string& info, const Open& how, bool* fresh, Error* err) override;
  void disconnect() override;
  void abandon() override;
  bool exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, Error* err) override {
    return send(sql, params, rows, nullptr, err);
  }
  bool each(const std::string& sql, const std::vector<Param>& params, const RowFn& row, Error* err) override {
    return send(sql, params, nullptr, &row, err);
  }
  bool script(const char* sql, Error* err) override;

 private:
  bool wait_socket(bool for_write);
  bool timed_out(Error* err);
  bool send_and_collect(std::vector<Row>* rows, Error* err, const RowFn* each = nullptr);
  bool send(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, const RowFn* each,
            Error* err);

  Conn conn_;
  std::string info_;
  bool keep_ = false;                                   // Open::keep_statements
  std::unordered_map<std::string, std::string> kept_;  // statement names on the server, by their text
  long long prepared_ = 0;                              // statements kept in this process so far
};

// Waits until the socket is ready for what libpq wants, or the deadline.
bool Pg::wait_socket(bool for_write) {
  pollfd p{lib.PQsocket(conn_.get()), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    const long long left = deadline() - mono_ms();
    if (left <= 0) return false;
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool Pg::timed_out(Error* err) {
  disconnect();
  return fail(err, "timeout");
}

// Rows go to *rows, or one at a time to *each (single-row mode) with none kept.
bool Pg::send_and_collect(std::vector<Row>* rows, Error* err, const RowFn* each) {
  for (;;) {
    const int f = lib.PQflush(conn_.get());
    if (f == 0) break;
    if (f < 0) {
      fail(err, first_line(lib.PQerrorMessage(conn_.get())));
      disconnect();
      return false;
    }
    if (!wait_socket(true)) return timed_out(err);
  }
  bool ok = true;
  for (;;) {
    while (lib.PQisBusy(conn_.get())) {
      if (!wait_socket(false)) return timed_out(err);
      if (!lib.PQconsumeInput(conn_.get())) {
        fail(err, first_line(lib.PQerrorMessage(conn_.get())));
        disconnect();
        return false;
      }
    }
    Result r(lib.PQgetResult(conn_.get()));
    if (!r) break;
    const ExecStatusType st = lib.PQresultStatus(r.get());
    if ((st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE) && (rows || each) && ok) {
      const int n = lib.PQntuples(r.get());
      const int cols = lib.PQnfields(r.get());
      for (int i = 0; i < n; ++i) {
        Row row;
        for (int c = 0; c < cols; ++c) {
          if (lib.PQgetisnull(r.get(), i, c)) {
            row.emplace_back();
          } else if (lib.PQftype(r.get(), c) == kByteaOid) {
            size_t len = 0;
            unsigned char* raw =
                lib.PQunescapeBytea(reinterpret_cast<const unsigned char*>(lib.PQgetvalue(r.get(), i, c)), &len);
            row.emplace_back(std::string(reinterpret_cast<char*>(raw), len));
            lib.PQfreemem(raw);
          } else {
            row.emplace_back(std::string(lib.PQgetvalue(r.get(), i, c), lib.PQgetlength(r.get(), i, c)));
          }
        }
        if (each) (*each)(row);
        else rows->push_back(std::move(row));
      }
    } else if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_SINGLE_TUPLE && ok) {
      ok = false;
      fail(err, first_line(lib.PQresultErrorMessage(r.get())));
      const char* state = lib.PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
      const std::string s = state ? state : "";
      err->retry = s == "40001" || s == "40P01";
    }
  }
  if (lib.PQstatus(conn_.get()) != CONNECTION_OK) disconnect();
  return ok;
}

bool Pg::connect(const std::string& info, const Open& how, bool* fresh, Error* err) {
  *fresh = false;
  std::string why;
  if (!load_libpq(&why)) return fail(err, why);
  if (conn_ && info_ == info && lib.PQstatus(conn_.get()) == CONNECTION_OK) return true;
  disconnect();
  // The user's own connect_timeout wins when lower; the deadline caps it anyway.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"2", "vantiro", info.c_str(), nullptr};
  conn_.reset(lib.PQconnectStartParams(keys, values, 1));
  if (!conn_) return fail(err, "out of memory");
  lib.PQsetNoticeProcessor(conn_.get(), no_notice, nullptr);
  if (lib.PQstatus(conn_.get()) == CONNECTION_BAD) {
    fail(err, first_line(lib.PQerrorMessage(conn_.get())));
    disconnect();
    return false;
  }
  for (PostgresPollingStatusType st = PGRES_POLLING_WRITING;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) {
      fail(err, first_line(lib.PQerrorMessage(conn_.get())));
      disconnect();
      return false;
    }
    if (!wait_socket(st == PGRES_POLLING_WRITING)) return timed_out(err);
    st = lib.PQconnectPoll(conn_.get());
  }
  if (lib.PQsetnonblocking(conn_.get(), 1) != 0) {
    fail(err, first_line(lib.PQerrorMessage(conn_.get())));
    disconnect();
    return false;
  }
  info_ = info;
  // The server gives up where the station does, so no statement outlives its
  // caller; a reader's session is read-only from its first statement, so even
  // a role that could write cannot through it.
  if (!script("SET statement_timeout = 2000; SET lock_timeout = 2000", err) ||
      (how.read_only && !script("SET default_transaction_read_only = on", err))) {
    disconnect();
    return false;
  }
  // A kept statement is planned once for every call: a page's statement over a hundred orders took
  // longer to plan than to run, and a plan made for one call's values would be planned again at each.
  // A plan for any values guesses high costs, which would set off the server's JIT: compiling took
  // seconds for a statement that runs in milliseconds.
  keep_ = how.keep_statements;
  if (keep_ && !script("SET plan_cache_mode = force_generic_plan; SET jit = off", err)) {
    disconnect();
    return false;
  }
  *fresh = true;
  return true;
}

void Pg::disconnect() {
  conn_.reset();
  info_.clear();
  kept_.clear();
}

void Pg::abandon() {
  (void)conn_.release();
  info_.clear();
  kept_.clear();
}

bool Pg::script(const char* sql, Error* err) {
  if (!conn_) return fail(err, "not connected");
  if (!lib.PQsendQuery(conn_.get(), sql)) {
    fail(err, first_line(lib.PQerrorMessage(conn_.get())));
    disconnect();
    return false;
  }
  return send_and_collect(nullptr, err);
}

bool Pg::send(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, const RowFn* each,
              Error* err) {
  if (!conn_) return fail(err, "not connected");
  std::vector<std::string> ints;
  ints.reserve(params.size());
  std::vector<const char*> values(params.size());
  std::vector<int> lengths(params.size()), formats(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    switch (p.type) {
      case Param::null: values[i] = nullptr; break;
      case Param::integer:
        ints.push_back(std::to_string(p.i));
        values[i] = ints.back().c_str();
        break;
      case Param::text: values[i] = p.s.c_str(); break;
      case Param::blob:
        values[i] = p.s.data();
        lengths[i] = static_cast<int>(p.s.size());
        formats[i] = 1;
        break;
    }
  }
  // A statement kept on the server (the session's, named by the order it was kept in), else one for this call.
  const std::string* name = nullptr;
  if (keep_) {
    auto k = kept_.find(sql);
    if (k == kept_.end()) {
      if (kept_.size() >= kKeptStatements && !script("DEALLOCATE ALL", err)) return false;
      if (kept_.size() >= kKeptStatements) kept_.clear();
      const std::string fresh_name = "vantiro_" + std::to_string(++prepared_);
      if (!lib.PQsendPrepare(conn_.get(), fresh_name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr)) {
        fail(err, first_line(lib.PQerrorMessage(conn_.get())));
        disconnect();
        return false;
      }
      if (!send_and_collect(nullptr, err)) return false;
      k = kept_.emplace(sql, fresh_name).first;
    }
    name = &k->second;
  }
  if (name ? !lib.PQsendQueryPrepared(conn_.get(), name->c_str(), static_cast<int>(params.size()), values.data(),
                                      lengths.data(), formats.data(), 0)
           : !lib.PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr,
                                    values.data(), lengths.data(), formats.data(), 0)) {
    fail(err, first_line(lib.PQerrorMessage(conn_.get())));
    disconnect();
    return false;
  }
  if (each) lib.PQsetSingleRowMode(conn_.get());
  return send_and_collect(rows, err, each);
}

}  // namespace

}  // namespace vantiro::record::store::pg

namespace vantiro::record::store {
std::unique_ptr<Connection> pg_connection() { return std::make_unique<pg::Pg>(); }
}  // namespace vantiro::record::store
