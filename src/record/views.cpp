// views.cpp: the line view's queries over a read-only connection, and the
// live rows the stations keep.
//
// The queries group in SQL rather than here, so a record of many rows costs
// the store's index walk, not a copy of every row. A live row is one per
// station and port, replaced in place: it is a status board, not a history,
// and losing an update only makes a tile a second late.
#include "record/views.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>
#include <string_view>

#include "record/entry_json.h"
#include "record/outbox.h"
#include "record/session.h"
#include "record/store.h"
#include "record/summary.h"

namespace vantiro::record {

namespace {

using store::Param;
using store::Row;

constexpr int kLiveWaitMs = 50;          // a station never waits longer than this for its live row
constexpr long long kMemoMs = 1000;        // how long a summary, a Pareto or the duplicates are reused as they are
constexpr long long kStaleMemoMs = 10000;  // how long a summary or a Pareto is shown while a new walk runs
constexpr size_t kMemoKeys = 64;         // distinct questions remembered before the memo starts over

// A port fault is no pager tried: the figures leave it out, and the summary counts it apart.
constexpr const char* kWrites = " FROM records WHERE operation = 'write' AND port_fault = 0";
// The sum over PASS rows of `of` (1 to count them), from the one PASS constant.
std::string pass_sum(const char* of) {
  return "SUM(CASE WHEN result = " + std::to_string(kPass) + " THEN " + of + " ELSE 0 END)";
}
std::string not_pass() { return " AND result <> " + std::to_string(kPass); }


// The same rules as record::open_target, so the server reads what the stations write.
Kind kind_of(const char* text, const char* program, std::string* target) {
  const std::string t = text ? text : "";
  if (t.empty()) {
    *target = std::string(program ? program : "") + ".db";
    return Kind::sqlite;
  }
  if (strcasecmp(t.c_str(), "off") == 0) return Kind::off;
  *target = t;
  return is_conninfo(t) ? Kind::postgres : Kind::sqlite;
}

// --- one SQLite connection with a deadline ---------------------------------------

struct Sqlite {
  sqlite3* db = nullptr;
  long long deadline = 0;  // monotonic ms; the current call's end

  ~Sqlite() { drop(); }
  void drop() {
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
};

int on_busy(void* p, int count) {
  if (store::mono_ms() >= static_cast<Sqlite*>(p)->deadline) return 0;
  usleep(store::busy_sleep_us(count));
  return 1;
}

// Cuts a statement off at the deadline: SQLite then answers SQLITE_INTERRUPT.
int on_progress(void* p) { return store::mono_ms() >= static_cast<Sqlite*>(p)->deadline ? 1 : 0; }

// Opens path unless open. *absent when the file does not exist (nothing is made).
bool sqlite_open(Sqlite& s, const std::string& path, bool writable, bool* absent, std::string* why) {
  *absent = false;
  if (s.db) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    *absent = true;
    return false;
  }
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &s.db, flags, nullptr) != SQLITE_OK) {
    *why = path + ": " + (s.db ? sqlite3_errmsg(s.db) : "out of memory");
    s.drop();
    return false;
  }
  sqlite3_busy_handler(s.db, on_busy, &s);
  sqlite3_progress_handler(s.db, 1000, on_progress, &s);
  return true;
}

bool sqlite_exec(Sqlite& s, const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows,
                 std::string* why) {
  std::string text = sql;
  for (char& c : text)
    if (c == '$') c = '?';
  sqlite3_stmt* st = nullptr;
  auto fail = [&](const char* what) {
    *why = std::string(what) + ": " + sqlite3_errmsg(s.db);
    if (sqlite3_errcode(s.db) == SQLITE_INTERRUPT) *why = "the query took longer than " + std::to_string(kDeadlineMs) + " ms";
    sqlite3_finalize(st);
    return false;
  };
  if (sqlite3_prepare_v2(s.db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) return fail("sqlite");
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    const int n = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    switch (p.type) {
      case Param::null: rc = sqlite3_bind_null(st, n); break;
      case Param::integer: rc = sqlite3_bind_int64(st, n, p.i); break;
      case Param::text: rc = sqlite3_bind_text(st, n, p.s.data(), static_cast<int>(p.s.size()), SQLITE_TRANSIENT); break;
      case Param::blob: rc = sqlite3_bind_blob(st, n, p.s.data(), static_cast<int>(p.s.size()), SQLITE_TRANSIENT); break;
    }
    if (rc != SQLITE_OK) return fail("sqlite");
  }
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail("sqlite");
    if (!rows) continue;
    Row row;
    const int cols = sqlite3_column_count(st);
    for (int c = 0; c < cols; ++c) {
      const int type = sqlite3_column_type(st, c);
      if (type == SQLITE_NULL) {
        row.emplace_back();
      } else if (type == SQLITE_BLOB) {
        const void* b = sqlite3_column_blob(st, c);
        row.emplace_back(std::string(static_cast<const char*>(b), sqlite3_column_bytes(st, c)));
      } else {
        const unsigned char* t = sqlite3_column_text(st, c);
        row.emplace_back(std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, c)));
      }
    }
    rows->push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return true;
}

// --- rows as entries ---------------------------------------------------------------

std::string cell(const Row& r, size_t c) { return c < r.size() && r[c] ? *r[c] : std::string(); }
long long num(const Row& r, size_t c) { return std::atoll(cell(r, c).c_str()); }

std::string placeholder(std::vector<Param>& p, Param v) {
  p.push_back(std::move(v));
  return "$" + std::to_string(p.size());
}

}  // namespace

// --- the reader --------------------------------------------------------------------

struct Reader {
  std::mutex lock;
  Kind kind = Kind::off;
  std::string target;
  Sqlite sqlite;
  store::pg::Aside pg;
  std::string reason;
  // The heavy figures as last found, by their question: every page and API
  // client within kMemoMs shares one walk of the record.
  template <class T>
  struct Memo {
    long long at = 0;  // monotonic ms
    T value;
  };
  std::mutex memo_lock;
  std::map<std::string, Memo<Summary>> summaries;
  std::map<std::string, Memo<std::pair<std::vector<Bar>, std::vector<Bar>>>> paretos;
  Memo<std::vector<Duplicate>> dups;
  std::set<std::string> refreshing;  // the questions being walked again in the background
  std::condition_variable refreshed;  // a background walk ended
  ~Reader();
};

namespace {

// The PostgreSQL backend keeps one current connection per process; each
// handle swaps its own in for the length of a call, one handle at a time.
std::mutex pg_lock;

// One statement on a handle's own server connection, within deadline_ms. A
// reader's session is read-only from its first statement, so even a role
// that could write cannot through it. *missing: the table is not there yet.
bool pg_exec(store::pg::Aside* aside, const std::string& target, bool read_only, long long deadline_ms,
             const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows, std::string* why,
             bool* missing) {
  std::lock_guard<std::mutex> g(pg_lock);
  const long long before = store::deadline();
  store::set_deadline(store::mono_ms() + deadline_ms);
  store::pg::swap(aside);
  store::Error err;
  bool fresh = false;
  bool ok = store::pg::connect(target, &fresh, &err);
  if (ok && fresh && read_only) {
    ok = store::pg::script("SET default_transaction_read_only = on", &err);
    if (!ok) store::pg::disconnect();
  }
  if (ok) ok = store::pg::exec(store::dialect(sql.c_str(), true), params, rows, &err);
  store::pg::swap(aside);
  store::set_deadline(before);
  *missing = !ok && err.text.find("does not exist") != std::string::npos;
  if (!ok) *why = redact(err.text, target);
  return ok;
}

// The outcome of one query: rows, an empty record, or a failure with its reason.
enum class Got { rows, empty, failed };

// One statement on the reader, within a fresh deadline. A missing live table
// (a record no station with live rows has written yet) reads as empty.
Got query(Reader& r, const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows) {
  rows->clear();
  if (r.kind == Kind::postgres) {
    bool missing = false;
    if (pg_exec(&r.pg, r.target, true, kDeadlineMs, sql, params, rows, &r.reason, &missing)) return Got::rows;
    if (missing) {
      r.reason.clear();
      return Got::empty;
    }
    return Got::failed;
  }
  r.sqlite.deadline = store::mono_ms() + kDeadlineMs;
  bool absent = false;
  if (!sqlite_open(r.sqlite, r.target, false, &absent, &r.reason)) return absent ? Got::empty : Got::failed;
  if (sqlite_exec(r.sqlite, sql, params, rows, &r.reason)) return Got::rows;
  if (r.reason.find("no such table") != std::string::npos) return Got::empty;
  // The next call starts on a new connection: the file may have been replaced or repaired.
  r.sqlite.drop();
  return Got::failed;
}

// Runs a query under the reader's lock; kOk with rows (none for an empty record).
Code run(Reader* r, const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows) {
  if (!r || r->kind == Kind::off) return kOff;
  r->reason.clear();
  return query(*r, sql, params, rows) == Got::failed ? kUnreachable : kOk;
}

Code duplicates_walk(Reader* r, std::vector<Duplicate>* out);

// A memo's value when younger than kMemoMs.
template <class T>
bool recall(Reader* r, const Reader::Memo<T>& m, T* out) {
  std::lock_guard<std::mutex> g(r->memo_lock);
  if (m.at == 0 || store::mono_ms() - m.at >= kMemoMs) return false;
  *out = m.value;
  return true;
}

template <class T>
void keep(Reader* r, Reader::Memo<T>& m, const T& v) {
  std::lock_guard<std::mutex> g(r->memo_lock);
  m.at = store::mono_ms();
  m.value = v;
}

Code duplicates_locked(Reader* r, std::vector<Duplicate>* out) {
  if (recall(r, r->dups, out)) return kOk;
  const Code c = duplicates_walk(r, out);
  if (c == kOk) keep(r, r->dups, *out);
  return c;
}

// The reader's connection as the one summary's executor.
Exec on_reader(Reader* r) {
  return [r](const std::string& sql, const std::vector<Param>& p, std::vector<Row>* rows) { return run(r, sql, p, rows); };
}

Code duplicates_walk(Reader* r, std::vector<Duplicate>* out) { return duplicates_with(on_reader(r), out); }

}  // namespace

Reader::~Reader() {
  {
    std::unique_lock<std::mutex> m(memo_lock);
    refreshed.wait(m, [this] { return refreshing.empty(); });
  }
  std::lock_guard<std::mutex> g(pg_lock);
  store::pg::drop(&pg);
}

Reader* open_reader(const char* target, const char* program) {
  Reader* r = new Reader;
  r->kind = kind_of(target, program, &r->target);
  return r;
}

void close_reader(Reader* r) { delete r; }

Kind reader_kind(const Reader* r) { return r ? r->kind : Kind::off; }

std::string reader_reason(Reader* r) {
  if (!r) return "";
  std::lock_guard<std::mutex> g(r->lock);
  return r->reason;
}

Code live(Reader* r, long long now_ms, std::vector<Live>* out) {
  out->clear();
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  std::vector<Row> rows;
  const Code c = run(r,
                     "SELECT station, port, state, percent, text, serial_no, capcode, order_no, operator, updated_ms "
                     "FROM live ORDER BY station, port",
                     {}, &rows);
  if (c != kOk) return c;
  for (const Row& row : rows) {
    Live l;
    l.station = cell(row, 0);
    l.port = cell(row, 1);
    l.state = static_cast<LiveState>(std::max(0, index_of(live_state_text, kLiveStates, cell(row, 2))));
    l.percent = static_cast<int>(std::clamp(num(row, 3), 0LL, 100LL));
    l.text = cell(row, 4);
    l.serial_no = cell(row, 5);
    l.capcode = cell(row, 6);
    l.order_no = cell(row, 7);
    l.operator_name = cell(row, 8);
    l.updated_ms = num(row, 9);
    l.stale = now_ms - l.updated_ms > kStaleMs;
    // A station gone for a day (moved, renamed, retired) is no part of the line's state any more.
    if (now_ms - l.updated_ms > kDepartedMs) continue;
    out->push_back(std::move(l));
  }
  return kOk;
}

// The answer to one question (key) through its memo. Younger than kMemoMs:
// the memo. Older, but younger than kStaleMemoMs: still the memo, while one
// background walk brings it up to date, so no request waits for a walk once
// the question has been asked. Else the walk itself, under the reader's lock.
template <class T, class Walk>
Code memoized(Reader* r, std::map<std::string, Reader::Memo<T>>& memo, const std::string& key, T* out, Walk walk) {
  {
    std::lock_guard<std::mutex> g(r->memo_lock);
    const auto m = memo.find(key);
    if (m != memo.end()) {
      const long long age = store::mono_ms() - m->second.at;
      if (age < kStaleMemoMs) *out = m->second.value;
      if (age < kMemoMs) return kOk;
      if (age < kStaleMemoMs) {
        const std::string tag = std::to_string(reinterpret_cast<uintptr_t>(&memo)) + " " + key;
        if (r->refreshing.insert(tag).second) {
          std::thread([r, &memo, key, tag, walk] {
            T v{};
            Code c;
            {
              std::lock_guard<std::mutex> l(r->lock);
              c = walk(&v);
            }
            std::lock_guard<std::mutex> m(r->memo_lock);
            if (c == kOk) memo[key] = Reader::Memo<T>{store::mono_ms(), std::move(v)};
            r->refreshing.erase(tag);
            r->refreshed.notify_all();
          }).detach();
        }
        return kOk;
      }
    }
  }
  std::lock_guard<std::mutex> g(r->lock);
  const Code c = walk(out);
  if (c == kOk) {
    std::lock_guard<std::mutex> m(r->memo_lock);
    if (memo.size() > kMemoKeys) memo.clear();
    memo[key] = Reader::Memo<T>{store::mono_ms(), *out};
  }
  return c;
}

Code summary_walk(Reader* r, std::optional<long long> since_ms, Summary* out);

Code summary(Reader* r, std::optional<long long> since_ms, Summary* out) {
  *out = Summary{};
  if (!r) return kOff;
  const std::string key = since_ms ? std::to_string(*since_ms) : "all";
  return memoized(r, r->summaries, key, out,
                  [r, since_ms](Summary* got) { return summary_walk(r, since_ms, got); });
}

Code summary_walk(Reader* r, std::optional<long long> since_ms, Summary* out) {
  if (const Code c = summarize_with(on_reader(r), SummaryFilter{since_ms, {}, {}}, out); c != kOk) return c;
  // A record no station of this version has opened yet has no outbox: it reads as an empty one.
  if (outbox_with(on_reader(r), now_ms(), &out->outbox) != kOk) out->outbox.clear();
  return duplicates_locked(r, &out->duplicates);
}

Code shift(Reader* r, long long from_ms, int hours, std::vector<Hour>* out) {
  out->clear();
  for (int h = 0; h < hours; ++h) out->push_back(Hour{from_ms + h * 3600000LL, 0, 0, 0, 0});
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  std::vector<Param> p;
  const std::string from = placeholder(p, store::int_param(from_ms));
  const std::string to = placeholder(p, store::int_param(from_ms + hours * 3600000LL));
  // A write is a serial number's first when no earlier write holds the same one.
  const std::string first =
      "CASE WHEN w.serial_no = '' OR NOT EXISTS (SELECT 1 FROM records e WHERE e.operation = 'write' AND "
      "e.serial_no = w.serial_no AND (e.at_ms < w.at_ms OR (e.at_ms = w.at_ms AND e.id < w.id))) THEN 1 ELSE 0 END";
  std::vector<Row> rows;
  const Code c = run(r,
                     "SELECT (at_ms - " + from + ") / 3600000, COUNT(*), " + pass_sum("1") + ", SUM(f), " + pass_sum("f") +
                         " FROM (SELECT w.at_ms, w.result, " + first +
                         " AS f FROM records w WHERE w.operation = 'write' AND w.at_ms >= " + from + " AND w.at_ms < " +
                         to + ") t GROUP BY (at_ms - " + from + ") / 3600000",
                     p, &rows);
  if (c != kOk) return c;
  for (const Row& row : rows) {
    const long long h = num(row, 0);
    if (h < 0 || h >= hours) continue;
    Hour& o = (*out)[static_cast<size_t>(h)];
    o.attempts = static_cast<int>(num(row, 1));
    o.pass = static_cast<int>(num(row, 2));
    o.first = static_cast<int>(num(row, 3));
    o.first_pass = static_cast<int>(num(row, 4));
  }
  return kOk;
}

Code pareto_walk(Reader* r, std::optional<long long> since_ms, std::optional<long long> until_ms,
                 std::vector<Bar>* by_text, std::vector<Bar>* by_port);

Code pareto(Reader* r, std::optional<long long> since_ms, std::optional<long long> until_ms, std::vector<Bar>* by_text,
            std::vector<Bar>* by_port) {
  by_text->clear();
  by_port->clear();
  if (!r) return kOff;
  // A period's start moves with the clock: to the second it is the same question.
  const std::string key = (since_ms ? std::to_string(*since_ms / 1000) : "-") + " " +
                          (until_ms ? std::to_string(*until_ms / 1000) : "-");
  std::pair<std::vector<Bar>, std::vector<Bar>> got;
  const Code c = memoized(r, r->paretos, key, &got, [r, since_ms, until_ms](std::pair<std::vector<Bar>, std::vector<Bar>>* v) {
    return pareto_walk(r, since_ms, until_ms, &v->first, &v->second);
  });
  if (c == kOk) {
    *by_text = std::move(got.first);
    *by_port = std::move(got.second);
  }
  return c;
}

Code pareto_walk(Reader* r, std::optional<long long> since_ms, std::optional<long long> until_ms,
                 std::vector<Bar>* by_text, std::vector<Bar>* by_port) {
  std::vector<Param> p;
  std::string where = std::string(kWrites) + not_pass();
  if (since_ms) where += " AND at_ms >= " + placeholder(p, store::int_param(*since_ms));
  if (until_ms) where += " AND at_ms < " + placeholder(p, store::int_param(*until_ms));
  std::vector<Row> rows;
  Code c = run(r, "SELECT text, COUNT(*)" + where + " GROUP BY text ORDER BY COUNT(*) DESC, text", p, &rows);
  if (c != kOk) return c;
  for (const Row& row : rows) by_text->push_back(Bar{cell(row, 0), static_cast<int>(num(row, 1))});
  c = run(r, "SELECT station, port, COUNT(*)" + where + " GROUP BY station, port ORDER BY COUNT(*) DESC, station, port",
          p, &rows);
  if (c != kOk) return c;
  for (const Row& row : rows) by_port->push_back(Bar{cell(row, 0) + " " + cell(row, 1), static_cast<int>(num(row, 2))});
  return kOk;
}

Code rows(Reader* r, const RowFilter& f, std::vector<Entry>* out) {
  out->clear();
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  std::vector<Param> p;
  std::string where = " WHERE 1 = 1";
  if (f.serial_no) where += " AND serial_no = " + placeholder(p, store::text_param(*f.serial_no));
  if (f.station) where += " AND station = " + placeholder(p, store::text_param(*f.station));
  if (f.result) where += " AND result = " + placeholder(p, store::int_param(*f.result));
  if (f.since_ms) where += " AND at_ms >= " + placeholder(p, store::int_param(*f.since_ms));
  if (f.operation)
    where += " AND operation = " +
             placeholder(p, store::text_param(operation_text[static_cast<size_t>(*f.operation)]));
  const int limit = std::clamp(f.limit, 1, kMaxRows);
  std::vector<Row> got;
  const Code c = run(r,
                     std::string("SELECT ") + kColumns + " FROM records" + where + " ORDER BY at_ms DESC, id DESC LIMIT " +
                         placeholder(p, store::int_param(limit)),
                     p, &got);
  if (c != kOk) return c;
  for (const Row& row : got) out->push_back(entry_of(row));
  return kOk;
}

Code image(Reader* r, long long id, Image* out) {
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  std::vector<Row> got;
  const Code c = run(r, "SELECT image_received, image_sent FROM records WHERE id = $1", {store::int_param(id)}, &got);
  if (c != kOk) return c;
  if (got.empty()) return kNotFound;
  for (int k = 0; k < 2; ++k) {
    if (const std::optional<Image> img = image_cell(got[0][k])) {
      *out = *img;
      return kOk;
    }
  }
  return kNoImage;
}

Code duplicates(Reader* r, std::vector<Duplicate>* out) {
  out->clear();
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  return duplicates_locked(r, out);
}

Code orders(Reader* r, std::vector<OrderRow>* out) {
  out->clear();
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  std::vector<Row> rows;
  const Code c = run(r, kOrderListSql, {}, &rows);
  if (c != kOk) return c;
  for (const Row& row : rows) out->push_back(order_from_cells(row));
  return kOk;
}

Code order_counts(Reader* r, const std::string& name, OrderCounts* out) {
  *out = OrderCounts{};
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  std::vector<Row> rows;
  const Code c = run(r, kOrderCountsSql, {store::text_param(name)}, &rows);
  if (c == kOk) count_order(rows, out);
  return c;
}

Code range_holders(Reader* r, bool serial, long long first, long long last, std::vector<Entry>* out) {
  out->clear();
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  return range_holders_with(on_reader(r), serial, first, last, out);
}

Code outbox(Reader* r, std::vector<OutboxLag>* out) {
  out->clear();
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  // A record no station of this version has opened yet has no outbox: it reads as an empty one.
  if (outbox_with(on_reader(r), now_ms(), out) != kOk) out->clear();
  return kOk;
}

Code counters(Reader* r, std::vector<Counter>* out) {
  out->clear();
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  std::vector<Row> got;
  // By code, never by text: a text holds the bytes of each failed verify, so its values have no bound.
  const Code c = run(r,
                     "SELECT station, port, result, port_fault, COUNT(*), SUM(maybe_written) FROM records "
                     "WHERE operation = 'write' GROUP BY station, port, result, port_fault "
                     "ORDER BY station, port, result, port_fault",
                     {}, &got);
  if (c != kOk) return c;
  for (const Row& row : got)
    out->push_back(Counter{cell(row, 0), cell(row, 1), static_cast<int>(num(row, 2)), num(row, 3) != 0, num(row, 4),
                           num(row, 5)});
  return kOk;
}

// --- live rows ---------------------------------------------------------------------

struct LiveWriter {
  std::mutex lock;
  Kind kind = Kind::off;
  std::string target;
  Sqlite sqlite;
  store::pg::Aside pg;
  bool have_table = false;
  long long failed_at = 0;  // record::now_ms() of the last failed write; 0 none
  struct Last {
    LiveState state;
    long long at_ms;
  };
  std::map<std::string, Last> last;  // by "station\nport"
  ~LiveWriter() {
    std::lock_guard<std::mutex> g(pg_lock);
    store::pg::drop(&pg);
  }
};

namespace {
constexpr const char* kLiveUpsert =
    "INSERT INTO live (station, port, state, percent, text, serial_no, capcode, order_no, operator, "
    "updated_ms) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (station, port) DO UPDATE "
    "SET state = excluded.state, percent = excluded.percent, text = excluded.text, serial_no = "
    "excluded.serial_no, capcode = excluded.capcode, order_no = excluded.order_no, operator = "
    "excluded.operator, updated_ms = excluded.updated_ms";
}  // namespace

LiveWriter* open_live(const char* target, const char* program) {
  std::string t;
  const Kind k = kind_of(target, program, &t);
  if (k == Kind::off) return nullptr;
  LiveWriter* w = new LiveWriter;
  w->kind = k;
  w->target = t;
  return w;
}

void close_live(LiveWriter* w) { delete w; }

namespace {
bool live_write(LiveWriter* w, const Live& l, long long now);
}  // namespace

bool live_update(LiveWriter* w, const Live& l) {
  if (!w) return false;
  std::lock_guard<std::mutex> g(w->lock);
  const long long now = now_ms();
  const std::string key = l.station + "\n" + l.port;
  const auto seen = w->last.find(key);
  if (seen != w->last.end() && seen->second.state == l.state && now - seen->second.at_ms < kLiveEveryMs) return false;
  // A store that just failed is not asked again within the second, whatever
  // changed: a hung server must cost a transfer at most one wait a second, not
  // one per byte of its block.
  if (w->failed_at != 0 && now - w->failed_at < kLiveEveryMs) return false;
  if (!live_write(w, l, now)) {
    w->failed_at = now;
    return false;
  }
  w->failed_at = 0;
  w->last[key] = LiveWriter::Last{l.state, now};
  return true;
}

namespace {

bool live_write(LiveWriter* w, const Live& l, long long now) {
  const std::vector<Param> p = {
      store::text_param(l.station),   store::text_param(l.port),
      store::text_param(live_state_text[static_cast<int>(l.state)]),
      store::int_param(std::clamp(l.percent, 0, 100)), store::text_param(l.text),
      store::text_param(l.serial_no), store::text_param(l.capcode),
      store::text_param(l.order_no),  store::text_param(l.operator_name),
      store::int_param(now)};
  std::string why;
  if (w->kind == Kind::postgres) {
    // The record's schema makes the table; a store no station has opened yet has nowhere to put it.
    bool missing = false;
    if (!pg_exec(&w->pg, w->target, false, kLiveWaitMs, kLiveUpsert, p, nullptr, &why, &missing)) return false;
  } else {
    w->sqlite.deadline = store::mono_ms() + kLiveWaitMs;
    bool absent = false;
    // The record is the stations' to make: until one has, there is nowhere to put a live row.
    if (!sqlite_open(w->sqlite, w->target, true, &absent, &why)) return false;
    if (!w->have_table) {
      // A live row is only a status board: not worth a flush per update. NORMAL in WAL
      // still never corrupts, so the rows beside it stay safe.
      if (!sqlite_exec(w->sqlite, live_ddl, {}, nullptr, &why) ||
          !sqlite_exec(w->sqlite, "PRAGMA synchronous = NORMAL", {}, nullptr, &why)) {
        w->sqlite.drop();
        return false;
      }
      w->have_table = true;
    }
    if (!sqlite_exec(w->sqlite, kLiveUpsert, p, nullptr, &why)) {
      w->sqlite.drop();
      w->have_table = false;
      return false;
    }
  }
  return true;
}

}  // namespace

}  // namespace vantiro::record
