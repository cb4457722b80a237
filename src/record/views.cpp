// views.cpp: the line view's queries over a read-only connection, and the
// live rows the stations keep.
//
// The figures come from the running tallies (record/summary.h), so a record
// of many rows costs the hours asked about, not its rows. A live row is one per
// station and port, replaced in place: it is a status board, not a history,
// and losing an update only makes a tile a second late.
#include "record/views.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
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
using store::placeholder;

constexpr int kLiveWaitMs = 50;          // a station never waits longer than this for its live row
constexpr long long kMemoMs = 1000;        // how long a summary, a Pareto or the duplicates are reused as they are
constexpr long long kStaleMemoMs = 10000;  // how long a summary or a Pareto is shown while a new walk runs
constexpr size_t kMemoKeys = 64;         // distinct questions remembered before the memo starts over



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

// --- a handle's own connection ----------------------------------------------------

// Opens the handle's connection for one call ending at until, unless it is
// open. *absent when a SQLite file does not exist (nothing is made); *fresh
// when just opened.
bool reach(store::Connection& c, const std::string& target, const store::Open& how, long long until, bool* fresh,
           bool* absent, std::string* why) {
  c.set_deadline(until);
  store::Error err;
  *absent = false;
  if (c.connect(target, how, fresh, &err)) return true;
  *absent = err.absent;
  *why = redact(err.text, target);
  return false;
}

// --- rows as entries ---------------------------------------------------------------

std::string cell(const Row& r, size_t c) { return c < r.size() && r[c] ? *r[c] : std::string(); }
long long num(const Row& r, size_t c) { return std::atoll(cell(r, c).c_str()); }

}  // namespace

// --- the reader --------------------------------------------------------------------

struct Reader {
  std::mutex lock;  // one call at a time on the connection: the server's threads share the handle
  Kind kind = Kind::off;
  std::string target;
  std::unique_ptr<store::Connection> conn;  // read-only, the handle's own; null with the record off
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
  std::set<std::string> refreshing;  // the questions being walked again in the background
  std::condition_variable refreshed;  // a background walk ended
  ~Reader();
};

namespace {

// The outcome of one query: rows, an empty record, or a failure with its reason.
enum class Got { rows, empty, failed };

// One statement on the reader, within a fresh deadline. A record not made
// yet, or a missing table (a record no station with live rows has written
// yet), reads as empty.
Got query(Reader& r, const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows) {
  rows->clear();
  store::Open how;
  how.read_only = true;
  how.interrupt = true;
  how.keep_statements = true;
  bool fresh = false, absent = false;
  store::Error err;
  const bool postgres = r.kind == Kind::postgres;
  if (reach(*r.conn, r.target, how, store::mono_ms() + kDeadlineMs, &fresh, &absent, &r.reason)) {
    if (r.conn->exec(postgres ? store::dialect(sql.c_str(), true) : sql, params, rows, &err)) return Got::rows;
    r.reason = redact(err.text, r.target);
  } else if (absent) {
    return Got::empty;
  }
  if (r.reason.find(postgres ? "does not exist" : "no such table") != std::string::npos) {
    r.reason.clear();
    return Got::empty;
  }
  // The next call starts on a new connection: the file may have been replaced or repaired.
  if (!postgres) r.conn->disconnect();
  return Got::failed;
}

// Runs a query under the reader's lock; kOk with rows (none for an empty record).
Code run(Reader* r, const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows) {
  if (!r || r->kind == Kind::off) return kOff;
  r->reason.clear();
  return query(*r, sql, params, rows) == Got::failed ? kUnreachable : kOk;
}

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

// The reader's connection as the one summary's executor.
Exec on_reader(Reader* r) {
  return [r](const std::string& sql, const std::vector<Param>& p, std::vector<Row>* rows) { return run(r, sql, p, rows); };
}


}  // namespace

Reader::~Reader() {
  std::unique_lock<std::mutex> m(memo_lock);
  refreshed.wait(m, [this] { return refreshing.empty(); });
}

Reader* open_reader(const char* target, const char* program) {
  Reader* r = new Reader;
  r->kind = kind_of(target, program, &r->target);
  if (r->kind != Kind::off) r->conn = r->kind == Kind::postgres ? store::pg_connection() : store::sqlite_connection();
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
  return duplicates_with(on_reader(r), &out->duplicates, &out->duplicate_totals);
}

Code shift(Reader* r, long long from_ms, int hours, std::vector<Hour>* out) {
  out->clear();
  for (int h = 0; h < hours; ++h) out->push_back(Hour{from_ms + h * 3600000LL, 0, 0, 0, 0});
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  return shift_with(on_reader(r), from_ms, hours, out);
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
  return pareto_with(on_reader(r), since_ms, until_ms, by_text, by_port);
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

Code duplicates(Reader* r, std::vector<Duplicate>* out, DuplicateTotals* totals) {
  out->clear();
  *totals = DuplicateTotals{};
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  return duplicates_with(on_reader(r), out, totals);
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
  return order_counts_with(on_reader(r), name, out);
}

Code range_holders(Reader* r, bool serial, long long first, long long last, std::vector<Entry>* out) {
  out->clear();
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  return range_holders_with(on_reader(r), serial, first, last, out);
}

Code order_figures(Reader* r, const std::vector<OrderAsk>& asks, std::vector<OrderFigures>* out) {
  out->assign(asks.size(), OrderFigures{});
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  return order_figures_with(on_reader(r), asks, out);
}

Code plan_figures(Reader* r, const std::string& order, PlanFigures* out) {
  *out = PlanFigures{};
  if (!r) return kOff;
  std::lock_guard<std::mutex> g(r->lock);
  return plan_figures_with(on_reader(r), order, out);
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
  return counters_with(on_reader(r), out);
}

// --- live rows ---------------------------------------------------------------------

struct LiveWriter {
  std::mutex lock;  // one update at a time on the connection
  Kind kind = Kind::off;
  std::string target;
  std::unique_ptr<store::Connection> conn;  // the handle's own, never the station's record connection
  bool have_table = false;
  long long failed_at = 0;  // record::now_ms() of the last failed write; 0 none
  struct Last {
    LiveState state;
    long long at_ms;
  };
  std::map<std::string, Last> last;  // by "station\nport"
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
  w->conn = k == Kind::postgres ? store::pg_connection() : store::sqlite_connection();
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
  // A store that just failed is not asked again within the second for a step of
  // the transfer: a hung server must cost a transfer at most one wait a second,
  // not one per byte of its block. A transfer's end is still tried, once a pager:
  // skipped, the board would show the port writing or verifying a pager that has
  // failed, until its next transfer.
  const bool end = l.state == LiveState::pass || l.state == LiveState::fail || l.state == LiveState::port_fault ||
                   l.state == LiveState::stopped;
  if (!end && w->failed_at != 0 && now - w->failed_at < kLiveEveryMs) return false;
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
  store::Open how;
  how.create = false;  // the record is the stations' to make: until one has, there is nowhere to put a live row
  bool fresh = false, absent = false;
  if (!reach(*w->conn, w->target, how, store::mono_ms() + kLiveWaitMs, &fresh, &absent, &why)) return false;
  store::Error err;
  // On a server the record's schema makes the table; a store no station has
  // opened yet has nowhere to put it.
  if (w->kind == Kind::sqlite && (fresh || !w->have_table)) {
    // A live row is only a status board: not worth a flush per update. NORMAL in WAL
    // still never corrupts, so the rows beside it stay safe.
    if (!w->conn->script(live_ddl, &err) || !w->conn->script("PRAGMA synchronous = NORMAL", &err)) {
      w->conn->disconnect();
      w->have_table = false;
      return false;
    }
    w->have_table = true;
  }
  if (!w->conn->exec(w->kind == Kind::postgres ? store::dialect(kLiveUpsert, true) : kLiveUpsert, p, nullptr, &err)) {
    if (w->kind == Kind::sqlite) {
      w->conn->disconnect();
      w->have_table = false;
    }
    return false;
  }
  return true;
}

}  // namespace

}  // namespace vantiro::record
