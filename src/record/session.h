// session.h: what the record's files share: the selected store, the open
// connection, its statements and transactions, and the entry as a row.
//
//   Module       the selection and last failure of this process (one, `mod`)
//   station_name the context's station, else the host's name, as rows carry it
//   enter        opens a public call: clears the reason, kOff with the record off, else connects (kUnreachable)
//   connect      connects and migrates within a fresh deadline; absent as for enter
//   reconnect    connect within the current call's deadline: the session again when a server that
//                timed out dropped it, a no-op while it is open
//   call_end     the current call's deadline (monotonic ms), which every wait of the call keeps
//   Share        bounds the waits of a part of the call (a drain) by its share of the deadline
//   disconnect   drops the connection; a forked child only forgets its parent's
//   run / script one statement with parameters / several without; false keeps reason and retry
//   each         run's query with each row to a callback as it comes
//   Transaction  a writer's transaction that rolls back unless committed, keeping the failure's reason
//   insert       one entry unless its uuid is in already, queued in the outbox with it; sets its id either way
//   entry_of     a row of kColumns as an entry (both made from the one table of columns.h)
//   redact       text with every password target could hold blotted out (secrets.cpp)
//   is_conninfo  a PostgreSQL URI or a libpq key=value text, as open_target tells a server from a file
#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/store.h"

namespace vantiro::record {

struct Module {
  Kind kind = Kind::off;
  std::unique_ptr<store::Connection> conn;  // the station's own session; null with the record off
  std::string target;                       // SQLite path or PostgreSQL conninfo
  std::string station;                      // the context's station name, "" the host's
  std::string guard;                        // the context's guard word: "on", "off", else the caller's default
  std::string spool_path;                   // "<program>.spool" in the current folder
  std::string reason;                       // the last failure, "" after a success
  std::string notice;                       // what the last call did that the operator should hear of
  bool retry = false;                       // the last failure was a deadlock or serialisation failure
  long long (*clock)() = nullptr;           // null: the system clock
  pid_t owner = 0;                          // the process the open connection belongs to
  Cache cache = Cache::full;                // the page cache the owner asked for at open
  std::vector<std::array<std::string, 2>> spooled_pass;  // serial and slot-0 capcode of PASS rows left in the spool

  Module() = default;
  Module(Module&&) = default;
  Module& operator=(Module&&) = default;
  ~Module();  // at exit: leaves SQLite to the process's end, and a forked child its parent's session alone
};
extern Module mod;

std::string station_name();

// A query passes absent: a SQLite file that does not exist yet is then not
// made, and the call ends kUnreachable with *absent true (an empty record).
Code enter(bool* absent = nullptr);
int spool_bad_lines();  // lines in "<program>.spool.bad"
bool connect(bool* absent = nullptr);
bool reconnect(bool* absent = nullptr);
void disconnect();
long long call_end();

// Bounds the waits of the statements in its scope by until (never past the call's own end).
class Share {
 public:
  explicit Share(long long until);
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

 private:
  long long call_end_;
};

bool run(const std::string& sql, const std::vector<store::Param>& params, std::vector<store::Row>* rows = nullptr);
// run() in the form of an Exec (summary.h), so that the *_with queries a reader runs on its own
// connection run on the station's the same way.
Code run_exec(const std::string& sql, const std::vector<store::Param>& params, std::vector<store::Row>* rows);
bool script(const std::string& sql);
bool each(const std::string& sql, const std::vector<store::Param>& params, const store::RowFn& row);

class Transaction {
 public:
  Transaction();
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool ok() const { return open_; }  // false when BEGIN failed
  bool commit();                     // false when COMMIT failed (then rolled back)

 private:
  bool open_ = false;
};

extern const char* const kColumns;  // the records columns entry_of reads, in order
Entry entry_of(const store::Row& r);
bool is_conninfo(const std::string& t);
std::optional<Image> image_cell(const std::optional<std::string>& cell);
bool insert(Entry& e);
bool is_spent(const Entry& e);       // a PASS, or a write marked maybe_written: its identity is used
std::string new_uuid();
std::string redact(const std::string& text, const std::string& target);
std::string serial_of_image();       // the serial number digits of image::data_wri as the form shows them

}  // namespace vantiro::record
