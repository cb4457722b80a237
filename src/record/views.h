// views.h: the record as the line view reads it, through a connection of its
// own that never writes, and the live state each port keeps in the record.
//
// A Reader is a handle on one read-only connection of its own (SQLite opened
// read-only, through the station's checks of the path: a regular file, no link
// of another user; WAL lets it read while stations write). Every query
// holds the handle's lock and ends within kDeadlineMs: a longer one is cut
// off and answers kUnreachable. A record file that does not exist yet reads
// as an empty record, as record::list does. The SQL is written once with
// $1..$n placeholders in words both stores know; only the executor below
// differs per store.
//
//   open_reader    a handle for a target as VANTIRO_RECORD spells it; never blocks
//   close_reader   drops the handle and its connection
//   reader_kind    the store kind the handle reads
//   reader_reason  the detail of the handle's last failure, one line
//
//   live           every port's live row, stale ones marked, departed ones (kDepartedMs) left out
//   summary        record::summarize's figures, over this handle: the one summary (record/summary.h)
//   shift          per hour from a start: attempts, PASS, first attempts and their PASS
//   pareto         FAIL rows by text and by station and port, most first
//   rows           the newest rows, filtered, at most kMaxRows
//   image          the image of one row: received, else sent
//   duplicates     PASS rows sharing a serial number or slot-0 capcode, over the whole record, the first
//                  kDuplicatesListed values a field and the counts of all (record/summary.h)
//   counters       write rows per station, port, result and port fault, with their maybe-written ones
//   outbox         each receiver's lag and dead count (record/outbox.h); none in a record without an outbox
//   orders         every work order's registration, oldest first (record/orders.h)
//   order_counts   one order's figures, as record::order_counts counts them
//   range_holders  the spent rows holding an order's range's values, as record::range_holders finds them
//   order_figures  order_counts and range_holders of many orders, in a few statements for them all
//   plan_figures   an order's plan rows used, skipped and left, as record::plan_figures finds them
//
//
//   open_live / close_live   a handle that writes live rows (a station's, not the server's)
//   live_update    best effort, at most once a second per port unless the state changes
//   live_ddl       the live table's DDL, for the record's schema
#pragma once
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "record/orders.h"
#include "record/plans.h"
#include "record/record.h"

namespace vantiro::record {

constexpr int kMaxRows = 1000;          // the most rows one request returns
constexpr long long kStaleMs = 30000;   // a live row older than this shows as stale
constexpr long long kDepartedMs = 24LL * 3600 * 1000;  // one older than this is a station gone: off the board
constexpr long long kLiveEveryMs = 1000;  // a port's live row is written at most this often, unless its state changes

// A port's state on the line; texts are what the live table and the web view show.
enum class LiveState : int { idle = 0, connecting, writing, verifying, pass, fail, port_fault, stopped };
inline constexpr const char* live_state_text[] = {"idle", "connecting", "writing", "verifying",
                                                 "PASS", "FAIL",       "port fault", "stopped"};
static_assert(std::size(live_state_text) == static_cast<size_t>(LiveState::stopped) + 1, "one text per live state");
constexpr int kLiveStates = 8;

struct Live {
  std::string station, port;
  LiveState state = LiveState::idle;
  int percent = 0;                // writing: 0..100
  std::string text;               // FAIL: the result text; port fault: the fault; stopped: why
  std::string serial_no, capcode; // the pager's identity, as the form shows it
  std::string order_no, operator_name;  // "" when there is none
  long long updated_ms = 0;       // wall clock, ms since the epoch
  bool stale = false;             // set by live(): not updated for kStaleMs
  long long order_done = -1, order_goal = -1;  // the line view's: its order's PASS rows and goal, -1 none
};

struct Hour {
  long long from_ms = 0;          // the hour's start
  int attempts = 0, pass = 0;     // write rows, and those with PASS
  int first = 0, first_pass = 0;  // first write of a serial number, and those with PASS
};

struct Bar {
  std::string label;
  int count = 0;
};

struct RowFilter {
  std::optional<std::string> serial_no, station;
  std::optional<int> result;      // a transfer result 0..7
  std::optional<long long> since_ms;
  std::optional<Operation> operation;  // the row's kind: read, write, ..., audit
  int limit = 100;                // clamped to 1..kMaxRows
};

struct Counter {
  std::string station, port;
  int result = 0;
  bool port_fault = false;        // rows of a port that failed, not of a pager
  long long count = 0;
  long long maybe_written = 0;    // of those, the rows whose identity may be in a pager
};

struct Reader;

Reader* open_reader(const char* target, const char* program);  // target: VANTIRO_RECORD's rules; nullptr or "" = "<program>.db"
void close_reader(Reader* r);
Kind reader_kind(const Reader* r);
std::string reader_reason(Reader* r);

// Each: kOk, kOff, kUnreachable (reader_reason() says why).
Code live(Reader* r, long long now_ms, std::vector<Live>* out);            // by station, then port
Code summary(Reader* r, std::optional<long long> since_ms, Summary* out);  // as record::summarize
Code shift(Reader* r, long long from_ms, int hours, std::vector<Hour>* out);  // hours entries, oldest first
Code pareto(Reader* r, std::optional<long long> since_ms, std::optional<long long> until_ms,
            std::vector<Bar>* by_text, std::vector<Bar>* by_port);       // by_port labels "station port"
Code rows(Reader* r, const RowFilter& f, std::vector<Entry>* out);       // newest first
Code image(Reader* r, long long id, Image* out);                         // also kNotFound, kNoImage
Code duplicates(Reader* r, std::vector<Duplicate>* out, DuplicateTotals* totals);
Code counters(Reader* r, std::vector<Counter>* out);                     // write rows only, port faults too
Code outbox(Reader* r, std::vector<OutboxLag>* out);
Code orders(Reader* r, std::vector<OrderRow>* out);
Code order_counts(Reader* r, const std::string& name, OrderCounts* out);
Code range_holders(Reader* r, bool serial, long long first, long long last, std::vector<Entry>* out);
Code order_figures(Reader* r, const std::vector<OrderAsk>& asks, std::vector<OrderFigures>* out);
Code plan_figures(Reader* r, const std::string& order, PlanFigures* out);


struct LiveWriter;
LiveWriter* open_live(const char* target, const char* program);  // never blocks; nullptr with the record off
void close_live(LiveWriter* w);
// Stores l as its port's live row at record::now_ms(). True when written; false
// when skipped (same state within kLiveEveryMs) or when the store failed, which
// the caller ignores: live state may be lost, never spooled. Waits at most ~50 ms.
bool live_update(LiveWriter* w, const Live& l);
inline constexpr const char* live_ddl = R"(CREATE TABLE IF NOT EXISTS live (
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  state TEXT NOT NULL,
  percent INTEGER NOT NULL,
  text TEXT NOT NULL,
  serial_no TEXT NOT NULL,
  capcode TEXT NOT NULL,
  order_no TEXT NOT NULL,
  operator TEXT NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (station, port)))";

}  // namespace vantiro::record
