// record.cpp: the production record over either backend, its spool and its guard.
//
// Spool: an entry the store did not take is appended to "<program>.spool" as
// one JSON line and fsync'd before the caller hears kSpooled. The next store
// that works takes the spool first, in order and in batches, then the new
// entry, then removes the spool. Every entry carries a uuid and goes in with
// ON CONFLICT (uuid) DO NOTHING, so a crash between the commit and the removal
// only makes the next drain find its rows already there: exactly once. The
// spool is held under flock for the whole drain, and an appender that finds
// the file replaced or removed under it opens it again, so no line is lost to
// a concurrent drain.
//
// Guard: a claim is a row per (kind, value) in claims, whose primary key makes
// two live claims of one value impossible. The upsert takes a row only when it
// is free, lapsed or already this claimer's; the look-up of PASS rows comes
// after it, so a PASS committed while the upsert waited on its row is seen.
// On SQLite the whole claim is one BEGIN IMMEDIATE transaction. A PASS write
// ends its claimer's claim in the transaction that stores it; a failed write
// keeps the claim until it lapses, for the retry.
#include "record/record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "capcode/capcode.h"
#include "capcode/increments.h"
#include "image/atomic_file.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "platform/fd_io.h"
#include "record/access.h"
#include "record/entry_json.h"
#include "record/store.h"

namespace vantiro::record {

namespace {

using store::Param;
using store::Row;

constexpr size_t kBatch = 100;  // spooled entries per transaction while draining
constexpr long long kPgLockKey = 0x56414e54;  // serialises schema migrations across stations

std::mutex module_lock;
Kind kind = Kind::off;
std::string target;       // SQLite path or PostgreSQL conninfo
std::string spool_path;   // "<program>.spool" in the current folder
std::string last_reason;
bool last_retry = false;
long long (*clock_fn)() = nullptr;
pid_t owner = 0;          // the process the open connection belongs to

// --- statements --------------------------------------------------------------

bool run(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows = nullptr) {
  store::Error err;
  const bool ok = kind == Kind::postgres ? store::pg::exec(sql, params, rows, &err)
                                         : store::sqlite::exec(sql, params, rows, &err);
  if (!ok) {
    last_reason = err.text;
    last_retry = err.retry;
  }
  return ok;
}

bool script(const std::string& sql) {
  store::Error err;
  const bool ok = kind == Kind::postgres ? store::pg::script(sql.c_str(), &err) : store::sqlite::script(sql.c_str(), &err);
  if (!ok) {
    last_reason = err.text;
    last_retry = err.retry;
  }
  return ok;
}

// A child of fork() leaves its parent's connection alone: closing it would end the parent's session.
void disconnect() {
  if (owner != 0 && owner != getpid()) {
    store::sqlite::abandon();
    store::pg::abandon();
  } else {
    store::sqlite::disconnect();
    store::pg::disconnect();
  }
  owner = getpid();
}

bool begin() { return script(kind == Kind::postgres ? "BEGIN" : "BEGIN IMMEDIATE"); }
bool commit() { return script("COMMIT"); }
// Keeps the failure that made the caller roll back, and whether it may simply run again.
void rollback() {
  const std::string keep = last_reason;
  const bool keep_retry = last_retry;
  script("ROLLBACK");
  last_reason = keep;
  last_retry = keep_retry;
}

// Runs the missing schema steps. The version is read under the writers' lock
// (BEGIN IMMEDIATE, or the advisory lock on PostgreSQL), so of several
// stations opening a new store at once one creates it and the others find it
// done.
bool migrate() {
  if (!begin()) return false;
  std::vector<Row> rows;
  const bool ok =
      (kind != Kind::postgres || run("SELECT pg_advisory_xact_lock($1)", {store::int_param(kPgLockKey)})) &&
      script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)") &&
      run("SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, &rows);
  if (!ok || rows.empty() || !rows[0][0]) {
    rollback();
    return false;
  }
  const int version = std::atoi(rows[0][0]->c_str());
  if (version > store::schema_step_count) {
    rollback();
    last_reason = "record schema " + std::to_string(version) + " is newer than this station";
    return false;
  }
  for (int i = version; i < store::schema_step_count; ++i) {
    if (!script(store::dialect(store::schema_steps[i], kind == Kind::postgres))) {
      rollback();
      return false;
    }
  }
  if (version < store::schema_step_count &&
      !(run("DELETE FROM schema_version", {}) &&
        run("INSERT INTO schema_version (version) VALUES ($1)", {store::int_param(store::schema_step_count)}))) {
    rollback();
    return false;
  }
  return commit();
}

// Connects (and migrates) within a fresh deadline. A query passes absent: a
// SQLite file that does not exist yet is then not made (an empty record, so
// *absent and false); a server is reached as always.
bool ensure(bool* absent = nullptr) {
  if (owner != getpid()) disconnect();
  store::set_deadline(store::mono_ms() + kDeadlineMs);
  store::Error err;
  bool fresh = false;
  const bool ok = kind == Kind::postgres ? store::pg::connect(target, &fresh, &err)
                                         : store::sqlite::connect(target, !absent, &fresh, &err);
  if (absent) *absent = err.absent;
  if (!ok) {
    if (!err.absent) last_reason = err.text;
    return false;
  }
  // Another station creating the same store may hold it for a moment in ways
  // the busy handler does not cover: try again until the deadline.
  while (fresh) {
    last_retry = false;
    if (migrate()) break;
    if (!last_retry || store::mono_ms() >= store::deadline()) {
      disconnect();
      return false;
    }
    usleep(1000);
  }
  return true;
}

// --- entries as rows ---------------------------------------------------------

const std::string kColumns =
    std::string("id, uuid, at_ms, ms, station, port, mode, operation, result, text, serial_no, "
                "cap0, cap1, cap2, cap3, cap4, cap5, image_sent, image_received, version_text, ") +
    kRunColumns;

std::optional<Image> image_cell(const std::optional<std::string>& cell) {
  if (!cell || cell->size() != 128) return std::nullopt;
  Image img{};
  std::memcpy(img.data(), cell->data(), 128);
  return img;
}

Entry entry_of(const Row& r) {
  auto text = [&](int c) { return r[c] ? *r[c] : std::string(); };
  Entry e;
  e.id = std::atoll(text(0).c_str());
  e.uuid = text(1);
  e.at_ms = std::atoll(text(2).c_str());
  e.ms = std::atoi(text(3).c_str());
  e.station = text(4);
  e.port = text(5);
  e.mode = static_cast<Mode>(std::max(0, index_of(mode_text, 4, text(6))));
  e.operation = static_cast<Operation>(std::max(0, index_of(operation_text, 3, text(7))));
  e.result = std::atoi(text(8).c_str());
  e.text = text(9);
  e.serial_no = text(10);
  for (int k = 0; k < 6; ++k) e.capcodes[k] = text(11 + k);
  e.image_sent = image_cell(r[17]);
  e.image_received = image_cell(r[18]);
  if (r[19]) e.version_text = *r[19];
  run_from_row(r, 20, &e.run);
  return e;
}

Param image_param(const std::optional<Image>& img) {
  if (!img) return store::null_param();
  return store::blob_param(std::string(reinterpret_cast<const char*>(img->data()), img->size()));
}

bool is_pass(const Entry& e) { return e.operation == Operation::write && e.result == kPass; }

// Inserts one entry unless its uuid is in already; sets its id either way.
bool insert(Entry& e) {
  std::vector<Param> p = {store::text_param(e.uuid),      store::text_param(iso_utc(e.at_ms)),
                          store::int_param(e.at_ms),      store::int_param(e.ms),
                          store::text_param(e.station),   store::text_param(e.port),
                          store::text_param(mode_text[static_cast<int>(e.mode)]),
                          store::text_param(operation_text[static_cast<int>(e.operation)]),
                          store::int_param(e.result),     store::text_param(e.text),
                          store::text_param(e.serial_no)};
  for (const std::string& c : e.capcodes) p.push_back(store::text_param(c));
  p.push_back(image_param(e.image_sent));
  p.push_back(image_param(e.image_received));
  p.push_back(e.version_text ? store::text_param(*e.version_text) : store::null_param());
  run_params(e.run, &p);
  std::vector<Row> rows;
  if (!run(std::string("INSERT INTO records (uuid, at, at_ms, ms, station, port, mode, operation, result, text, serial_no, "
                       "cap0, cap1, cap2, cap3, cap4, cap5, image_sent, image_received, version_text, ") +
               kRunColumns +
               ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20" +
               run_placeholders(21) + ") ON CONFLICT (uuid) DO NOTHING RETURNING id",
           p, &rows))
    return false;
  if (rows.empty() && !run("SELECT id FROM records WHERE uuid = $1", {store::text_param(e.uuid)}, &rows)) return false;
  if (rows.empty() || !rows[0][0]) {
    last_reason = "record vanished";
    return false;
  }
  e.id = std::atoll(rows[0][0]->c_str());
  return true;
}

// --- the spool -----------------------------------------------------------------

struct SpoolFile {
  int fd = -1;
  bool created = false;
  ~SpoolFile() {
    if (fd >= 0) ::close(fd);  // also drops the flock
  }
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Opens and locks the spool itself. *missing when it does not exist and create is false.
bool lock_spool(bool create, SpoolFile* f, bool* missing, std::string* err) {
  *missing = false;
  for (;;) {
    struct stat before {};
    const bool existed = !create || ::stat(spool_path.c_str(), &before) == 0;
    f->fd = ::open(spool_path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (f->fd < 0) {
      if (errno == ENOENT && !create) {
        *missing = true;
        return true;
      }
      *err = errno_text("spool");
      return false;
    }
    f->created = !existed;
    while (flock(f->fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        *err = errno_text("spool");
        return false;
      }
      if (store::mono_ms() > store::deadline()) {
        *err = "spool: busy";
        return false;
      }
      usleep(2000);
    }
    struct stat held {}, now {};
    if (fstat(f->fd, &held) == 0 && ::stat(spool_path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev)
      return true;
    // A drain removed or replaced it between our open and our lock: start over.
    ::close(f->fd);
    f->fd = -1;
  }
}

std::string spool_line(const Entry& e) {
  return entry_json(e, true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Appends to the locked spool; a torn last line from a crash is closed first,
// so it cannot swallow this one.
bool append_locked(SpoolFile& f, const std::vector<const Entry*>& entries, std::string* err) {
  std::string text;
  const off_t end = lseek(f.fd, 0, SEEK_END);
  char last = '\n';
  if (end > 0 && pread(f.fd, &last, 1, end - 1) != 1) last = '\n';
  if (last != '\n') text += "\n";
  for (const Entry* e : entries) text += spool_line(*e);
  if (end < 0 || !platform::write_all(f.fd, text.data(), text.size()) || fsync(f.fd) != 0) {
    *err = errno_text("spool");
    return false;
  }
  if (f.created) image::sync_folder(spool_path.c_str());
  return true;
}

Code spool_entry(const Entry& e) {
  SpoolFile f;
  bool missing = false;
  std::string err;
  if (lock_spool(true, &f, &missing, &err) && append_locked(f, {&e}, &err)) return kSpooled;
  last_reason += (last_reason.empty() ? "" : "; ") + err;
  return kLost;
}

std::vector<Entry> read_spool(int fd) {
  std::string text;
  char buf[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  std::vector<Entry> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    Entry e;
    // A line that does not parse is a write torn by a crash, never one reported as spooled.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && entry_from_json(j, &e)) out.push_back(std::move(e));
  }
  return out;
}

// Stores the spool, in order, then current (may be null). kOk, or kSpooled /
// kLost for current (kUnreachable without one) when the store failed part way.
Code store_in_order(Entry* current, const char* claimer) {
  SpoolFile f;
  bool missing = false;
  std::string err;
  if (!lock_spool(false, &f, &missing, &err)) {
    // An unusable spool must not hold the new entry back; it drains later.
    if (!current) {
      last_reason = err;
      return kUnreachable;
    }
    missing = true;
  }
  std::vector<Entry> queue = missing ? std::vector<Entry>{} : read_spool(f.fd);
  const size_t spooled = queue.size();
  size_t done = 0;
  bool ok = true;
  while (ok && done < spooled) {
    const size_t n = std::min(kBatch, spooled - done);
    ok = begin();
    for (size_t i = 0; ok && i < n; ++i) ok = insert(queue[done + i]);
    if (ok) ok = commit();
    if (!ok) {
      rollback();
      break;
    }
    done += n;
  }
  if (ok && current) {
    ok = begin() && insert(*current) &&
         (!claimer || !is_pass(*current) || run("DELETE FROM claims WHERE claimer = $1", {store::text_param(claimer)})) &&
         commit();
    if (!ok) rollback();
  }
  if (ok) {
    if (!missing && ::unlink(spool_path.c_str()) == 0) image::sync_folder(spool_path.c_str());
    return kOk;
  }
  if (!current) return kUnreachable;
  if (missing || done == 0) {
    if (missing) return spool_entry(*current);
    return append_locked(f, {current}, &err) ? kSpooled : (last_reason += "; " + err, kLost);
  }
  // Part of the spool went in: what is left, then the new entry, replaces it.
  std::string text;
  for (size_t i = done; i < spooled; ++i) text += spool_line(queue[i]);
  text += spool_line(*current);
  int save_err = 0;
  if (image::save_file(spool_path.c_str(), text.data(), static_cast<int>(text.size()), &save_err) == image::FileCode::ok)
    return kSpooled;
  // The old spool is intact; its stored head goes in again harmlessly, by uuid.
  return append_locked(f, {current}, &err) ? kSpooled : (last_reason += "; " + err, kLost);
}

// --- the guard -----------------------------------------------------------------

struct Guarded {
  const char* kind;    // claims.kind, also the clash field
  const char* column;  // the records column PASS rows hold it in
};
constexpr Guarded kGuarded[] = {{"serial_no", "serial_no"}, {"capcode", "cap0"}};

int claim_once(const std::string& claimer, const std::string values[2], std::string* clash) {
  const long long now = now_ms();
  if (!begin()) return -1;
  if (!run("DELETE FROM claims WHERE claimer = $1 AND NOT ((kind = 'serial_no' AND value = $2) OR "
           "(kind = 'capcode' AND value = $3))",
           {store::text_param(claimer), store::text_param(values[0]), store::text_param(values[1])})) {
    rollback();
    return -1;
  }
  for (int g = 0; g < 2; ++g) {
    if (values[g].empty()) continue;
    std::vector<Row> rows;
    if (!run("INSERT INTO claims (kind, value, claimer, expires_ms) VALUES ($1, $2, $3, $4) "
             "ON CONFLICT (kind, value) DO UPDATE SET claimer = excluded.claimer, expires_ms = excluded.expires_ms "
             "WHERE claims.claimer = excluded.claimer OR claims.expires_ms <= $5 RETURNING claimer",
             {store::text_param(kGuarded[g].kind), store::text_param(values[g]), store::text_param(claimer),
              store::int_param(now + kLeaseMs), store::int_param(now)},
             &rows)) {
      rollback();
      return -1;
    }
    // No row back: another claimer's live claim holds it. Else a PASS row may.
    bool taken = rows.empty();
    if (!taken) {
      std::vector<Row> pass;
      if (!run(std::string("SELECT id FROM records WHERE operation = 'write' AND result = 7 AND ") +
                   kGuarded[g].column + " = $1 LIMIT 1",
               {store::text_param(values[g])}, &pass)) {
        rollback();
        return -1;
      }
      taken = !pass.empty();
    }
    if (taken) {
      if (clash) *clash = kGuarded[g].kind;
      rollback();
      return 1;
    }
  }
  return commit() ? 0 : -1;
}

Code claim_locked(const char* claimer, const std::string& serial, const std::string& cap, std::string* clash,
                  bool drain_first) {
  if (kind == Kind::off) return kOff;
  if (!ensure()) return kUnreachable;
  // Spooled PASS rows count for the guard as soon as the store takes them.
  if (drain_first) store_in_order(nullptr, nullptr);
  const std::string values[2] = {serial, cap};
  for (int attempt = 0;; ++attempt) {
    last_retry = false;
    const int r = claim_once(claimer ? claimer : "", values, clash);
    if (r == 0) return kOk;
    if (r == 1) return kTaken;
    if (!last_retry || attempt == 3 || store::mono_ms() > store::deadline()) return kUnreachable;
  }
}

// --- identity --------------------------------------------------------------------

std::string serial_of_image() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const int nibbles[5] = {image::byte(103) & 15, image::byte(103) >> 4, image::byte(104) & 15, image::byte(104) >> 4,
                          image::byte(102) >> 4};
  std::string s;
  for (int n : nibbles) s += kHex[n];
  return s;
}

// As the form draws it: seven digits for a short capcode, nine otherwise.
std::string capcode_text(int32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, capcode::is_short(c) ? "%07ld" : "%09ld", static_cast<long>(c));
  return buf;
}

std::string new_uuid() {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char s[40];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

std::string station_name() {
  const char* s = std::getenv("VANTIRO_STATION");
  if (s && *s) return s;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "station";
  return host;
}

bool is_conninfo(const std::string& t) {
  if (t.rfind("postgresql://", 0) == 0 || t.rfind("postgres://", 0) == 0) return true;
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  const size_t key = i;
  while (i < t.size() && (std::isalpha(static_cast<unsigned char>(t[i])) || t[i] == '_')) ++i;
  while (i < t.size() && t[i] == ' ') ++i;
  return i > key && i < t.size() && t[i] == '=';
}

bool same_text(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

// A clash field as the status row names it.
std::string field_word(const std::string& field) { return field == "capcode" ? "capcode" : "serial"; }

}  // namespace

// --- store selection -------------------------------------------------------------

void open(const char* program) { open_target(std::getenv("VANTIRO_RECORD"), program); }

void open_target(const char* text, const char* program) {
  std::lock_guard<std::mutex> g(module_lock);
  disconnect();
  const std::string base = program ? program : "";
  const std::string t = text ? text : "";
  spool_path = base + ".spool";
  last_reason.clear();
  if (t.empty()) {
    kind = Kind::sqlite;
    target = base + ".db";
  } else if (same_text(t.c_str(), "off")) {
    kind = Kind::off;
    target.clear();
  } else if (is_conninfo(t)) {
    kind = Kind::postgres;
    target = t;
  } else {
    kind = Kind::sqlite;
    target = t;
  }
}

void close() {
  std::lock_guard<std::mutex> g(module_lock);
  disconnect();
}

void reset() {
  std::lock_guard<std::mutex> g(module_lock);
  disconnect();
  kind = Kind::off;
  target.clear();
  spool_path.clear();
  last_reason.clear();
  last_retry = false;
  clock_fn = nullptr;
}

Kind active() {
  std::lock_guard<std::mutex> g(module_lock);
  return kind;
}

std::string reason() {
  std::lock_guard<std::mutex> g(module_lock);
  return last_reason;
}

// --- entries -----------------------------------------------------------------------

std::string claimer_id(const std::string& port) { return station_name() + ":" + port; }

Entry start(Mode mode, Operation op, const char* port) {
  Entry e;
  e.uuid = new_uuid();
  e.at_ms = now_ms();
  e.station = station_name();
  e.port = port ? port : "";
  e.mode = mode;
  e.operation = op;
  return e;
}

void take_identity(Entry& e) {
  capcode::capcode_convert();
  e.serial_no = serial_of_image();
  for (int k = 0; k < 6; ++k) e.capcodes[k] = capcode_text(capcode::capcode[k]);
}

Image current_image() {
  Image img{};
  for (int i = 0; i < image::kImageBytes; ++i) img[i] = static_cast<uint8_t>(image::byte(i));
  return img;
}

Code append(Entry& e, const char* claimer) {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  if (kind == Kind::off) return kOff;
  if (e.uuid.empty()) e.uuid = new_uuid();
  if (e.at_ms == 0) e.at_ms = now_ms();
  if (!ensure()) return spool_entry(e);
  return store_in_order(&e, claimer);
}

Code drain() {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  if (kind == Kind::off) return kOff;
  if (!ensure()) return kUnreachable;
  return store_in_order(nullptr, nullptr);
}

// --- the guard ---------------------------------------------------------------------

Code claim(const char* claimer, const std::string& serial, const std::string& capcode, std::string* clash_field) {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  return claim_locked(claimer, serial, capcode, clash_field, true);
}

Code claim_stepping(const char* claimer, Step* step) {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  Step s;
  capcode::capcode_convert();
  s.old_serial = serial_of_image();
  s.old_capcode = capcode_text(capcode::capcode[0]);
  const bool by_serial = settings::sn_inc == 1;
  const bool by_capcode = settings::cap_inc == 1;
  // A claim that finds nothing leaves the image as it was: nothing is sent from it.
  int image_before[std::size(image::data_wri)];
  int32_t capcodes_before[std::size(capcode::capcode)];
  std::copy(std::begin(image::data_wri), std::end(image::data_wri), image_before);
  std::copy(std::begin(capcode::capcode), std::end(capcode::capcode), capcodes_before);
  Code code = kOk;
  if (kind == Kind::off) {
    code = kOff;
  } else if (by_serial || by_capcode) {
    code = kExhausted;
    std::string field, value;
    for (int n = 0; n <= kMaxSteps; ++n) {
      const std::string values[2] = {by_serial ? serial_of_image() : "",
                                     by_capcode ? capcode_text(capcode::capcode[0]) : ""};
      // An invalid capcode, or one at the ceiling, stays what it is when stepped: it would clash every time.
      if (n > 0 && values[field == "capcode"] == value) {
        last_reason = field_word(field) + " " + value + " taken and does not step";
        break;
      }
      const Code c = claim_locked(claimer, values[0], values[1], &field, n == 0);
      if (c != kTaken) {
        code = c;
        break;
      }
      value = values[field == "capcode"];
      if (s.clashed.empty()) s.clashed = field;
      if (n == kMaxSteps) {
        last_reason = field_word(field) + " " + value + " taken, none free in " + std::to_string(kMaxSteps) + " steps";
        break;
      }
      // The same step as after a good write, so the next pager's identity is what it would have been.
      if (by_serial) capcode::serial_no_inc();
      if (by_capcode) {
        capcode::capcode_inc();
        capcode::capcode_change();
      }
      capcode::capcode_convert();
      s.steps = n + 1;
    }
  }
  if (code != kOk) {
    std::copy(std::begin(image_before), std::end(image_before), image::data_wri);
    std::copy(std::begin(capcodes_before), std::end(capcodes_before), capcode::capcode);
    s.steps = 0;
  }
  s.new_serial = serial_of_image();
  s.new_capcode = capcode_text(capcode::capcode[0]);
  if (step) *step = s;
  return code;
}

Code renew(const char* claimer) {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  if (kind == Kind::off) return kOff;
  if (!ensure()) return kUnreachable;
  return run("UPDATE claims SET expires_ms = $1 WHERE claimer = $2",
             {store::int_param(now_ms() + kLeaseMs), store::text_param(claimer ? claimer : "")})
             ? kOk
             : kUnreachable;
}

Code release(const char* claimer) {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  if (kind == Kind::off) return kOff;
  if (!ensure()) return kUnreachable;
  return run("DELETE FROM claims WHERE claimer = $1", {store::text_param(claimer ? claimer : "")}) ? kOk
                                                                                                   : kUnreachable;
}

bool guard_on(bool caller_default) {
  if (active() == Kind::off) return false;
  const char* g = std::getenv("VANTIRO_GUARD");
  if (same_text(g, "on")) return true;
  if (same_text(g, "off")) return false;
  return caller_default;
}

std::string step_text(const Step& s) {
  if (s.steps == 0) return "";
  if (s.clashed == "capcode") return "capcode " + s.old_capcode + " taken, now " + s.new_capcode;
  return "serial " + s.old_serial + " taken, now " + s.new_serial;
}

// --- queries -----------------------------------------------------------------------

Code list(const Filter& f, std::vector<Entry>* out) {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  out->clear();
  if (kind == Kind::off) return kOff;
  bool absent = false;
  if (!ensure(&absent)) return absent ? kOk : kUnreachable;
  std::string where = " WHERE 1 = 1";
  std::vector<Param> p;
  if (f.since_ms) {
    p.push_back(store::int_param(*f.since_ms));
    where += " AND at_ms >= $" + std::to_string(p.size());
  }
  if (f.serial_no) {
    p.push_back(store::text_param(*f.serial_no));
    where += " AND serial_no = $" + std::to_string(p.size());
  }
  std::string sql = "SELECT " + kColumns + " FROM records" + where;
  if (f.last > 0) {
    p.push_back(store::int_param(f.last));
    sql = "SELECT * FROM (" + sql + " ORDER BY at_ms DESC, id DESC LIMIT $" + std::to_string(p.size()) + ") newest";
  }
  sql += " ORDER BY at_ms, id";
  std::vector<Row> rows;
  if (!run(sql, p, &rows)) return kUnreachable;
  for (const Row& r : rows) out->push_back(entry_of(r));
  return kOk;
}

Code summarize(std::optional<long long> since_ms, Summary* out) {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  *out = Summary{};
  if (kind == Kind::off) return kOff;
  bool absent = false;
  if (!ensure(&absent)) return absent ? kOk : kUnreachable;
  std::vector<Row> rows;
  std::vector<Param> p;
  std::string sql = "SELECT station, result, text, at_ms, ms FROM records WHERE operation = 'write'";
  if (since_ms) {
    p.push_back(store::int_param(*since_ms));
    sql += " AND at_ms >= $1";
  }
  if (!run(sql + " ORDER BY at_ms, id", p, &rows)) return kUnreachable;

  struct Tally {
    Station s;
    std::map<std::string, int> fails;
    long long first = 0, last = 0;
  };
  std::map<std::string, Tally> by_station;
  Tally total;
  for (const Row& r : rows) {
    const std::string station = r[0].value_or("");
    const int result = std::atoi(r[1].value_or("0").c_str());
    const long long at = std::atoll(r[3].value_or("0").c_str());
    const long long end = at + std::atoll(r[4].value_or("0").c_str());
    for (Tally* t : {&by_station[station], &total}) {
      if (t->s.attempts == 0 || at < t->first) t->first = at;
      if (t->s.attempts == 0 || end > t->last) t->last = end;
      ++t->s.attempts;
      if (result == kPass)
        ++t->s.pass;
      else
        ++t->fails[r[2].value_or("")];
    }
  }
  auto finish = [](Tally& t) {
    Station s = t.s;
    for (const auto& [text, n] : t.fails) s.fails.emplace_back(text, n);
    std::stable_sort(s.fails.begin(), s.fails.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (s.attempts) s.yield_pct = 100.0 * s.pass / s.attempts;
    const double hours = (t.last - t.first) / 3600000.0;
    if (hours > 0) s.per_hour = s.pass / hours;
    return s;
  };
  for (auto& [name, t] : by_station) {
    out->stations.push_back(finish(t));
    out->stations.back().station = name;
  }
  out->total = finish(total);

  for (const Guarded& gd : kGuarded) {
    const std::string col = gd.column;
    const std::string pass = " FROM records WHERE operation = 'write' AND result = 7";
    rows.clear();
    if (!run("SELECT " + col + ", id" + pass + " AND " + col + " IN (SELECT " + col + pass + " GROUP BY " + col +
                 " HAVING COUNT(*) > 1) ORDER BY " + col + ", id",
             {}, &rows))
      return kUnreachable;
    for (const Row& r : rows) {
      const std::string value = r[0].value_or("");
      if (out->duplicates.empty() || out->duplicates.back().field != gd.kind || out->duplicates.back().value != value)
        out->duplicates.push_back(Duplicate{gd.kind, value, {}});
      out->duplicates.back().ids.push_back(std::atoll(r[1].value_or("0").c_str()));
    }
  }
  return kOk;
}

Code image_of(long long id, Image* out) {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  if (kind == Kind::off) return kOff;
  bool absent = false;
  if (!ensure(&absent)) return absent ? kNotFound : kUnreachable;
  std::vector<Row> rows;
  if (!run("SELECT image_received, image_sent FROM records WHERE id = $1", {store::int_param(id)}, &rows))
    return kUnreachable;
  if (rows.empty()) return kNotFound;
  for (int c = 0; c < 2; ++c) {
    if (const std::optional<Image> img = image_cell(rows[0][c])) {
      *out = *img;
      return kOk;
    }
  }
  return kNoImage;
}

// --- the record's other files (record/access.h) -----------------------------------

namespace access {

bool exec(const std::string& sql, const std::vector<store::Param>& params, std::vector<store::Row>* rows) {
  return run(sql, params, rows);
}
bool begin() { return record::begin(); }
bool commit() { return record::commit(); }
void rollback() { record::rollback(); }
void fail(const std::string& why) { last_reason = why; }
std::string row_columns() { return kColumns; }
Entry row_entry(const store::Row& r) { return entry_of(r); }

Code locked(bool query, Code when_absent, const std::function<Code()>& fn) {
  std::lock_guard<std::mutex> g(module_lock);
  last_reason.clear();
  if (kind == Kind::off) return kOff;
  bool absent = false;
  if (!ensure(query ? &absent : nullptr)) return absent ? when_absent : kUnreachable;
  return fn();
}

}  // namespace access

// --- time ----------------------------------------------------------------------------

void set_clock(long long (*fn)()) { clock_fn = fn; }

long long now_ms() {
  if (clock_fn) return clock_fn();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vantiro::record
