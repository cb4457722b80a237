// record.h: the production record, every transfer the station makes, and the
// guard that keeps what the station steps unique across the record.
//
// The store is one of: off, a SQLite file (the default "<program>.db" in the
// current folder), or a PostgreSQL server shared by a line of stations. It is
// chosen once by open() from the context's record target and reached lazily, so opening
// never waits. No call waits longer than about kDeadlineMs for the store, but
// the one that finds its schema older than the station's: that one upgrades it,
// and it and the other stations' calls wait for the upgrade (kSchemaDeadlineMs).
//
//   open            picks the store the context names (VANTIRO_RECORD) for the program base name, and
//                   the page cache (Cache); never blocks
//   open_target     the same for an explicit target text (tests, tools)
//   close           drops the connection; the next call reconnects
//   reset           close, and the selection back to off with the system clock (tests, reset_all)
//   active          the store kind in use
//   reason          the detail of the last failure, one line, for "Record: <reason>"
//
//   claimer_id      "<station>:<port>": one claimer per station and port
//   start           a new entry: now, station, port, mode, operation, a fresh uuid
//   take_identity   serial number and six capcodes from the pager image, as the form shows them
//   identity        the same of an image value, which nothing else changes
//   current_image   the pager image as 128 bytes
//   append          stores an entry, spool first; kSpooled or kLost when the store failed
//   drain           moves the spool into the store, in order, exactly once, in batches
//   spooled         how many entries wait in the spool
//   notice          what the last call did that the operator should hear of, "" when nothing
//
//   claim           claims serial and/or slot-0 capcode for one claimer, atomically
//   held_ahead      how many identities in a row no claim can take now: a hint to step past, read only
//   spend           marks the claimer's claim spent: its write's data block begins
//   settle          stores the spent claims whose claimers stopped renewing as maybe_written rows
//   renew           extends the claimer's live claim by kLeaseMs (or the lease given)
//   release         gives the claimer's claim back at once
//   guard_on        the context's guard (on/off) over the caller's default; off without a store
//   step_text       "serial 00042 taken, now 00043" for the status row
//
//   list            rows, newest last, filtered by --last / --since / --serial
//   summarize       per-station and total production figures plus duplicate PASS identities
//   image_of        the image of one record: received, else sent
//   to_json / to_csv / to_text / summary_text / summary_json   the front ends' output forms
//
//   iso_utc / parse_iso   "2024-05-01T12:34:56.789Z" <-> ms since the epoch
//   set_clock       replaces the wall clock (tests); nullptr restores it
//
// Thread safety: these calls share the station's one connection and are made
// from one thread; the ports of a gang are processes, each with its own
// module state. Whatever runs beside them (the line view's threads, a port's
// live rows) opens a connection of its own (views.h). A forked child gets a
// connection of its own at its first call; the parent's is left untouched.
//
// Files: connection.cpp (selection, connection, transactions), entries.cpp
// (an entry and its identity), columns.cpp (the one table of an entry's
// fields, from which its row, its JSON and its CSV are made), spool.cpp
// (append, drain), guard.cpp (claims), queries.cpp (list, summarize,
// image_of), outbox.cpp (the rows queued for the factory's systems,
// outbox.h), format.cpp (text forms),
// files.cpp (opening the database and the spool), secrets.cpp (passwords out
// of every reason); the backends sqlite_store.cpp and pg_store.cpp behind
// store.h's Connection.
//
// The database, the spool and "<program>.spool.bad" are opened as regular
// files only, never blocking, and through a link only when it is this user's
// or its owner also owns the file. No reason holds a password of the target.
#pragma once
#include <iterator>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/pager_image.h"
#include "platform/context.h"
#include "record/run_fields.h"

namespace vantiro::record {

// Result of every store call; the text is code_text[code].
enum Code : int {
  kOk = 0,        // done
  kOff,           // the record is off: nothing stored, no guard
  kSpooled,       // the store failed (see reason()); the entry waits in the spool
  kLost,          // neither store nor spool took the entry (see reason())
  kUnreachable,   // the store failed (see reason()); nothing was changed
  kTaken,         // a claim clashed with a PASS record or another claimer's live claim
  kNotFound,      // no record with that id
  kNoImage,       // the record holds no image
  kExhausted,     // stepping found no free identity (see reason(): what clashed)
};
inline constexpr const char* code_text[] = {
    "stored",          "record off",     "spooled",       "not stored",          "store unreachable",
    "taken",           "no such record", "no image",      "no free identity found",
};
static_assert(std::size(code_text) == kExhausted + 1, "one text per record code");

enum class Kind : int { off = 0, sqlite, postgres };
inline constexpr const char* kind_text[] = {"off", "sqlite", "postgres"};
static_assert(std::size(kind_text) == static_cast<size_t>(Kind::postgres) + 1, "one text per kind");

enum class Mode : int { engineer = 0, customer, factory, command };
inline constexpr const char* mode_text[] = {"engineer", "customer", "factory", "command"};
static_assert(std::size(mode_text) == static_cast<size_t>(Mode::command) + 1, "one text per mode");

// release: a capcode given back (its text the reason, released_for the row it was released for); retire: a
// pager that has gone (its text the reason), whose serial number stays spent for ever; audit: a pager read
// and compared with the record (its text the outcome, record/ledger.h), outside the yield.
enum class Operation : int { read = 0, write, version, calibrate, release, retire, audit };
inline constexpr const char* operation_text[] = {"read", "write", "version", "calibrate", "release", "retire", "audit"};
static_assert(std::size(operation_text) == static_cast<size_t>(Operation::audit) + 1, "one text per operation");

constexpr int kDeadlineMs = 2000;         // the longest any call waits for the store
constexpr int kSchemaDeadlineMs = 900000; // but an upgrade of the schema, which may recount every row
constexpr long long kLeaseMs = 120000;    // a claim lapses this long after its last claim or renew
constexpr int kMaxSteps = 1000;           // a stepping claim (job::claim_identity) gives up after this many clashes
constexpr int kPass = 7;                  // the transfer result that makes a write a PASS; the SQL takes it from here

using Image = image::Image;             // one pager's bytes, the image layer's value

struct Entry {
  long long id = 0;                       // the store's row id; 0 until stored
  std::string uuid;                       // unique per entry; makes the spool drain idempotent
  long long at_ms = 0;                    // start of the transfer, UTC ms since the epoch
  int ms = 0;                             // duration
  std::string station;                    // VANTIRO_STATION, else the host name
  std::string port;                       // port device path
  Mode mode = Mode::engineer;
  Operation operation = Operation::read;
  int result = 0;                         // transfer result 0..7
  std::string text;                       // its text (link::error_msg)
  std::string serial_no;                  // five digits as the form shows them, e.g. "00042"
  std::array<std::string, 6> capcodes;    // as the form shows them, e.g. "0001003"
  std::optional<Image> image_sent;        // writes
  std::optional<Image> image_received;    // reads, and the read-back of a write
  std::optional<std::string> version_text;
  bool maybe_written = false;             // a write that failed once its data block had begun: the pager may hold it
  bool port_fault = false;                // no connection because the port could not be opened or failed
  long long rework_of = 0;                // a rework's write: the id of the pager's last PASS row; no new unit
  long long released_for = 0;             // a release row: the row it was released for (the new one, the retire)
  std::string note;                       // what the guard did that the row should keep: "capcode 1234567 reused (released by row 57)"
  RunFields run;                          // the order run's columns (record/run_fields.h)
};

struct Filter {
  int last = 0;                           // > 0: only the newest N rows
  std::optional<long long> since_ms;      // only rows at or after
  std::optional<std::string> serial_no;   // only rows with this serial number
  std::optional<std::string> capcode;     // only rows with this slot-0 capcode, as the form shows it
};

struct Station {
  std::string station;                    // "" for the total
  int attempts = 0;                       // write rows but port faults
  int pass = 0;                           // writes with result 7
  int port_faults = 0;                    // write rows that were port faults, apart from FAILs and yield
  int reworks = 0;                        // rework writes (no new unit), apart from the attempts and yield
  std::vector<std::pair<std::string, int>> fails;  // other results by text, most first
  double yield_pct = 0;                   // pass / attempts * 100
  double per_hour = 0;                    // pass over the span from the first write's start to the last one's end
};

struct Duplicate {
  std::string field;                      // "serial_no" or "capcode"
  std::string value;
  std::vector<long long> ids;             // the PASS rows that hold it
};

// A record of many duplicates lists the first kDuplicatesListed values of each field, by value, and
// counts them all: how many values of each field more than one PASS holds, and the rows past the first.
constexpr int kDuplicatesListed = 100;
struct DuplicateTotals {
  long long serial_values = 0, serial_extra = 0;
  long long capcode_values = 0, capcode_extra = 0;
};

// An order's first-pass yield: of its serial numbers written, those whose first write passed.
struct OrderYield {
  std::string order;
  int serials = 0;
  int first_pass = 0;
  double first_pass_pct = 0;
};

// One receiver's progress through the outbox (record/outbox.h).
struct OutboxLag {
  std::string sink;                       // "" before any receiver: every entry waits
  long long waiting = 0;                  // entries past the sink's cursor
  double seconds = 0;                     // how long the oldest of them has waited; 0 with none
  long long dead = 0;                     // entries it refused for good
  int tries = 0;                          // failed tries of the first waiting entry
};

struct Summary {
  std::vector<Station> stations;          // by station name
  std::vector<OrderYield> orders;         // by order name, the rows of work orders only
  Station total;
  std::vector<Duplicate> duplicates;      // over the whole record, whatever since_ms; at most kDuplicatesListed a field
  DuplicateTotals duplicate_totals;       // every duplicate's count, listed or not
  int spooled = 0;                        // entries of this station waiting in its spool
  int spool_bad = 0;                      // spool lines the drain could not read, kept in bad_file
  std::string bad_file;                   // "<program>.spool.bad"
  std::vector<Entry> maybe_written;       // write rows whose identity may be in a pager, whatever since_ms
  std::array<int, 6> audits{};            // audit rows by outcome, indexed by record::Audit (record/ledger.h)
  std::vector<OutboxLag> outbox;          // each receiver's lag, by name, whatever since_ms
};

// What a stepping claim (job::claim_identity) did; old == new when the first claim succeeded.
struct Step {
  std::string clashed;                    // the field of the first clash: "serial_no", "capcode" or ""
  std::string old_serial, new_serial;
  std::string old_capcode, new_capcode;
  int steps = 0;
};

// --- store selection ---------------------------------------------------------
// The context's record target: ""/unset "<program>.db"; "off"; a postgres URI or conninfo; else a SQLite path.
// Its station name and guard word stay with the selection for the process, through open_target too.
// Cache::small bounds SQLite's page cache to kSmallCacheKib: for a process that stores one row per
// pager and wants its memory small (the form); a command that walks the record keeps the full one.
enum class Cache { full, small };
inline constexpr int kSmallCacheKib = 64;
void open(const platform::Context& context, const char* program, Cache cache = Cache::full);
void open_target(const char* target, const char* program);  // same rules for an explicit text
void close();                                // releases the connection; the selection stays
void reset();                                // close(), then off, no spool, no reason, the system clock
Kind active();                               // the selected store kind
std::string reason();                        // last failure detail, "" after a success
std::string words(Code c);                   // what a person reads of a failure c: reason(), else code_text[c]

// --- entries -----------------------------------------------------------------
std::string claimer_id(const std::string& port);  // the context's station (else the host name), ':', port
Entry start(Mode mode, Operation op, const char* port);  // at_ms = now, station, uuid filled
// A pager's identity as the form shows it: the serial number's digits and each slot's capcode_text.
struct Identity {
  std::string serial_no;
  std::array<std::string, 6> capcodes;
};
Identity identity(const Image& img);         // of an image value, all six slots decoded
void take_identity(Entry& e);                // identity(image::current()) into e; the form's capcode list decoded anew
std::string capcode_text(int32_t c);         // seven digits for a short capcode, nine otherwise, as the form shows it
bool is_pass(const Entry& e);                // a write whose result is kPass
Image current_image();                       // image::current(): the form's document
Code append(Entry& e, const char* claimer = nullptr);  // kOk (e.id set), kOff, kSpooled, kLost; a PASS write ends claimer's claim
Code drain();                                // kOk (also with an empty spool), kOff, kUnreachable ("spool draining: N left")
int spooled();                               // readable entries in the spool; 0 without one
std::string notice();                        // "2 unreadable spool lines kept in vt.spool.bad"; "" when nothing to say
std::string spool_file();                    // the spool's path; "" with the record off

// --- the guard ---------------------------------------------------------------
// Empty serial or capcode is not guarded. kOk, kTaken (clash_field "serial_no"
// or "capcode"), kOff, kUnreachable. A claimer holds one claim: a new claim
// replaces its previous one, and its own claim of the same values succeeds.
Code claim(const char* claimer, const std::string& serial, const std::string& capcode, std::string* clash_field = nullptr);
// How many of ids (serial and capcode each, "" not guarded), counted from the first, another claimer's live
// claim, a spent claim or this station's spool holds now, so that no claim can take them: a look without the
// writers' lock, which a claim still decides. kOk, kOff, kUnreachable.
Code held_ahead(const char* claimer, const std::vector<std::array<std::string, 2>>& ids, int* held);
// A spent claim is taken by nobody, its claimer neither; the stored row of its
// identity (a PASS, or maybe_written) ends it. Renewed like a live one; once it
// lapses (its claimer stopped) the next claim stores it as a maybe_written row
// of its own ("stopped in its data block"). kOk even when it holds nothing.
// serial, capcode: the values the claimer claimed ("" none); kTaken when it no longer holds one of them
// (its claim lapsed and another took it), and then nothing may go out.
Code spend(const char* claimer, const std::string& serial = {}, const std::string& capcode = {},
           long long lease_ms = kLeaseMs);
// The spent claims whose claimers stopped, as maybe_written rows; every claim does it first. kOk, kOff, kUnreachable.
Code settle();
Code renew(const char* claimer, long long lease_ms = kLeaseMs);  // kOk even when it holds nothing
Code release(const char* claimer);
bool guard_on(bool caller_default);          // false with the record off; else the context's guard on/off, else the default
std::string step_text(const Step& s);        // "serial 00042 taken, now 00043", "" when nothing moved

// --- queries -----------------------------------------------------------------
// A query never makes a store: a SQLite file that does not exist yet reads as
// an empty record (no rows, zero figures, kNotFound) and stays missing.
Code list(const Filter& f, std::vector<Entry>* rows);   // kOk, kOff, kUnreachable
// list's rows handed to each as they come, none kept: flat memory however long the record.
Code list_each(const Filter& f, const std::function<void(const Entry&)>& each);
// order / operator_name: only the writes of that order, or by that operator ("" any).
Code summarize(std::optional<long long> since_ms, Summary* out, const std::string& order = {},
               const std::string& operator_name = {});
Code image_of(long long id, Image* out);     // kOk, kNotFound, kNoImage, kOff, kUnreachable
// The newest PASS row holding this serial number or slot-0 capcode: kOk (*row filled), kNotFound, kOff, kUnreachable.
Code pass_holding(const std::string& serial, const std::string& capcode, Entry* row);
// The newest row whose identity may be in a pager (a PASS, or maybe_written) holding this serial number or
// slot-0 capcode; an empty one is not looked for. kOk (*row filled), kNotFound, kOff, kUnreachable.
Code spent_holding(const std::string& serial, const std::string& capcode, Entry* row);
// The newest release row of this slot-0 capcode that no later spent row holds again: kOk (*id its row), kNotFound,
// kOff, kUnreachable. A guard's claim that got it hands out a capcode released before.
Code released(const std::string& capcode, long long* id);
// Appends a pager's retirement: a retire row (its serial number and capcodes, text the reason) and a release row of
// its slot-0 capcode naming it. kOk (*retire_id, *release_id set), kNotFound (no PASS row holds serial), kTaken
// (already retired: *retire_id that row), kOff, kUnreachable.
Code retire(const std::string& serial, const std::string& reason, const std::string& operator_name,
            long long* retire_id, long long* release_id, Entry* pass);
// Appends a release row of a slot-0 capcode for row for_id; kOk (*id set), kOff, kUnreachable.
Code release_capcode(const std::string& capcode, long long for_id, const std::string& reason,
                     const std::string& operator_name, long long* id);

std::string to_json(const std::vector<Entry>& rows);    // one array; images as 256 hex digits or null
std::string to_csv(const std::vector<Entry>& rows);     // header row of the JSON keys, RFC 4180 quoting
std::string to_text(const std::vector<Entry>& rows);    // one line a row for people, in text_head()'s columns
std::string text_head();                     // the head row over to_text's columns: id, at, station, port, mode, op, result, serial, capcode, order, operator, ms, text
const char* verdict_text(const Entry& e);    // a write's "PASS" or "FAIL", a read's "OK" or "FAIL", "port fault", "-" a release or retire
// The forms a row at a time: head(), row() of each entry and tail(), put
// together, are exactly to_json / to_csv / to_text of those entries; tsv is
// csv's columns tab-separated, each cell through platform::tsv_cell.
enum class Form { json, csv, tsv, text };
struct RowWriter {
  Form form = Form::text;
  long long rows = 0;  // rows written so far
  std::string head() const;
  std::string row(const Entry& e);
  std::string tail() const;
};
std::string summary_text(const Summary& s);             // the human table of summarize()
std::string summary_json(const Summary& s);             // the same as one JSON object

// --- time --------------------------------------------------------------------
std::string iso_utc(long long ms);           // "2024-05-01T12:34:56.789Z"
bool parse_iso(const std::string& text, long long* ms);  // date, date+time, optional .fff and Z or +hh:mm
void set_clock(long long (*now_ms)());       // wall clock for at_ms and leases; nullptr = system clock
long long now_ms();

}  // namespace vantiro::record
