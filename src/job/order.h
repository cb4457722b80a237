// order.h: a work order, the job a production run is held to, kept in the
// current folder as "NAME.order" (JSON; vantiro(5) describes it) and
// registered in the record as the same text.
//
//   OrderCode / order_text  the result of the calls below; the text is order_text[code], and *why (where
//                  not null) the words a person reads, naming the file or the field
//   valid_name     1..64 letters, digits, '.', '_' or '-', not starting with '.' or '-' (it names a file)
//   file_of        "NAME.order"
//   parse_range    "FIRST-LAST" (or one number) into a Range within [min, max]
//   validate       the order's first fault, kOrderOk when none; *why names the field
//   to_json        the file's text: one JSON object, two-space indents, a final newline
//   from_json      the text back, validated
//   drop_hook_commands  the text with each hook that holds a command (an older station's order) made
//                  none, for `order edit` to name hooks anew; false when the text holds no such hook
//   load / save    NAME.order in the current folder; load opens only a regular file,
//                  save replaces the file atomically (image/atomic_file)
//   sha256_hex     bytes' SHA-256 as 64 lower-case hex digits; false, with why, when libsodium cannot load
//   file_sha256    a file's SHA-256 as 64 lower-case hex digits; regular files only
//   read_bounded   a whole regular file of at most max bytes (load's reading, for a plan file too)
//   check_image    kOrderOk when the image file still hashes to the order's SHA-256
//   check_plan     the same for the plan file of an order that has one
//   valid_pin      a new PIN can be one; false with *why its length, or a control character in it
//   hash_pin       the supervisor PIN as a salted crypto_pwhash string; false with *why when it is no
//                  valid PIN or libsodium cannot make one
//   pin_ok         pin matches a hash of hash_pin; false with *why "wrong PIN" (also for no hash), or
//                  why libsodium cannot check it
//   wipe           overwrites a PIN in memory before it is dropped
//   range_text    a range as the order's texts say it (a serial as platform::five_digits)
//   in_range       a serial number and slot-0 capcode inside the order's ranges (an unset range takes any)
//   holds_password a record target (URI or conninfo) that carries a password
//   goal           PASS rows that complete the order: quantity, else the smaller range's size
#pragma once
#include <iterator>
#include <string>
#include <vector>

namespace vantiro::job {

enum OrderCode : int {
  kOrderOk = 0,
  kOrderMissing,          // no NAME.order here
  kOrderUnreadable,       // not a regular file, or the system refused (*why says)
  kOrderTooLarge,
  kOrderSyntax,           // not a JSON object, or a key missing or of the wrong type (*why: the key)
  kOrderFormat,           // a format version this station does not know
  kOrderName,
  kOrderImage,            // no image path, or its SHA-256 is not 64 hex digits
  kOrderSettings,
  kOrderSerials,
  kOrderCapcodes,
  kOrderQuantity,
  kOrderUnbounded,        // neither a quantity nor a range: the run would never end
  kOrderRecord,           // the record target holds a password
  kOrderHook,
  kOrderLock,             // an older text's PIN hash that is not one, or of an open order
  kOrderNotSaved,         // *why says why; the old file is left as it was
  kOrderImageUnreadable,  // *why says why
  kOrderImageChanged,     // the image file no longer has the order's SHA-256
  kOrderPlan,             // a plan without a path, a SHA-256 or rows, a quantity above its rows, or a capcode range beside it
  kOrderPlanChanged,      // the plan file no longer has the order's SHA-256
};
inline constexpr const char* order_text[] = {
    "",
    "no such order file",
    "cannot be read",
    "larger than 64 KiB",
    "not an order file",
    "made by a newer station (unknown format)",
    "name: 1 to 64 letters, digits, '.', '_' or '-', not starting with '.' or '-'",
    "image: needs a path and a SHA-256 of 64 hex digits",
    "settings: delay 0..1000 ms, six rule letters A..Z",
    "serials: FIRST-LAST, 0..99999, FIRST not above LAST",
    "capcodes: FIRST-LAST, 1..999999999, FIRST not above LAST",
    "quantity: 1..1000000 and not more than a range holds",
    "no end: give a quantity, a serial range or a capcode range",
    "record: a target with a password; keep it in ~/.pgpass (PGPASSFILE) instead",
    "hook: a name of 1 to 64 letters, digits, '.', '_' or '-' that the stations map to commands; admit_deadline 1..60 s",
    "locked: a PIN hash that is not one, or one of an order that is not locked",
    "not written",
    "image cannot be read",
    "image changed since the order was made",
    "plan: needs a path, a SHA-256 of 64 hex digits and 1 row or more, no capcode range, a quantity up to its rows",
    "plan changed since the order was made",
};
static_assert(std::size(order_text) == kOrderPlanChanged + 1, "one text per order code");

constexpr long long kMaxSerial = 99999;
constexpr long long kMaxCapcode = 999999999;
constexpr int kMaxQuantity = 1000000;
constexpr size_t kMaxPlanBytes = 16 << 20;  // some hundred thousand plan rows; a larger file is plainly no plan
constexpr int kFormat = 1;        // the file's "format"
constexpr size_t kMinPin = 4, kMaxPin = 64;

struct Range {
  long long first = -1, last = -1;  // -1: no range
  bool set() const { return first >= 0; }
  long long size() const { return set() ? last - first + 1 : 0; }
};

// The settings that shape the steps: $D, $R, $S and $I of the settings file.
struct OrderSettings {
  int delay = 50;                   // $D, ms
  std::string rules = "AAAAAA";     // $R, one rule letter per slot
  bool step_serial = false;         // $S
  bool step_capcodes = false;       // $I
};

// A customer's plan: its rows are in the record with the order (record/plans.h); the file is hashed.
struct OrderPlan {
  std::string path;                 // as given, like the image's
  std::string sha256;
  int rows = 0;
  bool set() const { return !path.empty(); }
};

// A supervisor's signature of a locked order (job/signing.h); unset on an order that was never signed.
struct OrderSignature {
  long long version = 0;            // 1 at create, one more at each signed change
  std::string key;                  // the signer's public key, 64 hex digits
  std::string sig;                  // 128 hex digits
  bool set() const { return !sig.empty(); }
};

struct Order {
  std::string name;
  long long created_ms = 0;
  std::string image_path;           // as given; a relative path is relative to the order's folder
  std::string image_sha256;         // 64 lower-case hex digits
  OrderSettings settings;
  Range serials;
  Range capcodes;                   // of slot 0
  int quantity = 0;                 // 0: the end of a range ends the order
  std::string record;               // the record target, as VANTIRO_RECORD takes it; "" the default
  // Hooks by name only: each station maps a name to its own command (job/hook.h). "" when none.
  std::string hook_pass, hook_fail;
  std::string hook_admit;                         // the admit gate's (job/hook.h)
  int admit_deadline = 5;                         // s, 1..60: the gate refuses once it has run this long
  bool locked = false;
  // The PIN's crypto_pwhash_str only as an older station's text held it, for the record to move it
  // out (record/orders.h); to_json never writes it, so a new text holds none.
  std::string pin_hash;
  OrderPlan plan;                   // unset: the image and the rule letters give each identity
  bool closed = false;              // closed by a signed `order close` (the record's flag says it for the rest)
  OrderSignature signature;
};

bool valid_name(const std::string& name);
std::string file_of(const std::string& name);
bool parse_range(const std::string& text, long long min, long long max, Range* out);
OrderCode validate(const Order& o, std::string* why = nullptr);
std::string to_json(const Order& o);
OrderCode from_json(const std::string& text, Order* out, std::string* why = nullptr);
bool drop_hook_commands(const std::string& text, std::string* out);
OrderCode load(const std::string& name, Order* out, std::string* why = nullptr);
OrderCode save(const Order& o, std::string* why = nullptr);
bool sha256_hex(const std::string& bytes, std::string* hex, std::string* why);
OrderCode file_sha256(const std::string& path, std::string* hex, std::string* why = nullptr);
OrderCode read_bounded(const std::string& path, size_t max, std::string* text, std::string* why = nullptr);
OrderCode check_image(const Order& o, std::string* why = nullptr);
OrderCode check_plan(const Order& o, std::string* why = nullptr);
bool valid_pin(const std::string& pin, std::string* why);
bool hash_pin(const std::string& pin, std::string* hash, std::string* why);
bool pin_ok(const std::string& hash, const std::string& pin, std::string* why);
void wipe(std::string* secret);
std::string range_text(const Range& r, bool serial);   // "00001-00012" (a capcode range as numbers), "-" when unset
bool in_range(const Order& o, const std::string& serial, const std::string& capcode);
bool holds_password(const std::string& target);
long long goal(const Order& o);

}  // namespace vantiro::job
