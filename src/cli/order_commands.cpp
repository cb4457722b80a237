// order_commands.cpp: order create, list, status, close and edit; label.
//
// The record is the order's home: create registers it there, and status,
// close and edit work from the registration, so a station that never saw the
// file works on the same order. The file NAME.order is what a station's run
// is started from. A locked order asks for the supervisor PIN before it is
// closed or changed: from VANTIRO_PIN when set (scripts), else typed on the
// terminal without echo.
#include "cli/order_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/progress.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/operator.h"
#include "job/order.h"
#include "job/order_run.h"
#include "job/plan.h"
#include "job/signing.h"
#include "platform/secret_input.h"
#include "platform/text.h"
#include "record/label.h"
#include "record/orders.h"
#include "record/plans.h"
#include "record/record.h"

namespace vantiro::cli {

namespace {

using nlohmann::ordered_json;

// Writes by length and not through a format string, so a percent sign or a null byte in a name or
// path comes out as it is.
void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

using platform::printable;

// v is a percentage already, not a fraction: 66.666 gives "66.7%".
std::string pct(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f%%", v);
  return b;
}

using job::range_text;

// Gives the same words whatever code the call returned, so callers first pick out the codes that
// have a meaning of their own, such as kNotFound or kTaken. The exit code is handed back so that a
// caller can return it directly.
int record_fault() {
  diag("record: " + record::words(record::kUnreachable));
  return kExitRecord;
}

// The record an order lives in: the one its file here names, else the context's, which the dispatcher picked.
bool open_record_for(const std::string& name) {
  // A file that is absent or cannot be loaded is no error here: the name is then looked up in the
  // record already chosen. An empty name skips the file altogether, which create uses before its
  // file exists and list uses because it has no single order.
  job::Order o;
  if (!name.empty() && job::load(name, &o) == job::kOrderOk && !o.record.empty())
    record::open_target(o.record.c_str(), image::file_name);
  // Asked last, so that it judges the record in use after a target named by the file has been
  // opened.
  if (record::active() != record::Kind::off) return true;
  diag("orders need the record, and it is off (VANTIRO_RECORD=off)");
  return false;
}

// The PIN from VANTIRO_PIN, else from the terminal; asked twice when it is being set, and
// checked before it is asked again, so a PIN that cannot be one is refused at once.
bool get_pin(const platform::Context& context, bool confirm, std::string* pin) {
  // False means the diagnostic has been given already, so callers just return their exit code. On
  // true the caller owns the PIN and has to wipe it. Without confirm the form of the PIN is not
  // judged here; unlocked leaves that to the comparison with the hash.
  if (!context.pin.empty()) {
    *pin = context.pin;
    if (std::string bad; confirm && !job::valid_pin(*pin, &bad)) {
      job::wipe(pin);
      diag("PIN: " + bad + " (VANTIRO_PIN)");
      return false;
    }
    return true;
  }
  std::string why;
  if (!platform::read_secret("Supervisor PIN: ", pin, &why)) {
    diag("PIN: " + why + " (scripts give it in VANTIRO_PIN)");
    return false;
  }
  if (!confirm) return true;
  if (std::string bad; !job::valid_pin(*pin, &bad)) {
    job::wipe(pin);
    diag("PIN: " + bad);
    return false;
  }
  std::string again;
  // The comparison runs only when the second read worked, and the second copy is wiped before the
  // result is looked at, so both outcomes clear it.
  const bool same = platform::read_secret("Supervisor PIN again: ", &again, &why) && again == *pin;
  job::wipe(&again);
  if (!same) {
    job::wipe(pin);
    // An empty why means that both reads worked and the entries differ. A cancelled second entry
    // gets the same message; another read error is shown in its own words.
    diag(why.empty() || why == "cancelled" ? "PIN: the two PINs differ" : "PIN: " + why);
    return false;
  }
  return true;
}

// The PIN is checked against the hash the record keeps apart from the order's text.
int unlocked(const platform::Context& context, const job::Order& o) {
  // An order that is not locked passes without a look at the record and without a prompt. The
  // result is an exit code and not a bool because a refused PIN and a record failure end the
  // program differently.
  if (!o.locked) return kExitOk;
  std::string hash;
  // A locked order without a stored hash is refused. Taking the missing hash for "no PIN needed"
  // would let a locked order be changed by anyone.
  if (const record::Code c = record::order_pin(o.name, &hash); c == record::kNotFound) {
    diag("order " + o.name + ": locked, and the record holds no PIN for it; nothing changed");
    return kExitUsage;
  } else if (c != record::kOk) {
    return record_fault();
  }
  std::string pin;
  if (!get_pin(context, false, &pin)) return kExitUsage;
  std::string why;
  const bool ok = job::pin_ok(hash, pin, &why);
  // Wiped before the result is acted on, so that a wrong PIN does not stay in memory either.
  job::wipe(&pin);
  if (!ok) diag("order " + o.name + ": " + why);
  return ok ? kExitOk : kExitUsage;
}

// The key's passphrase from VANTIRO_KEY_PASSPHRASE, else from the terminal; a new one is checked
// before it is asked again.
bool get_passphrase(const platform::Context& context, bool confirm, std::string* p) {
  // confirm is true when a key is made and false when an existing key is used to sign. Unlike in
  // get_pin, the value from the environment and the typed one share the validity check below.
  if (!context.passphrase.empty()) {
    *p = context.passphrase;
  } else if (std::string why; !platform::read_secret("Key passphrase: ", p, &why)) {
    diag("passphrase: " + why + " (scripts give it in VANTIRO_KEY_PASSPHRASE)");
    return false;
  }
  if (!confirm) return true;
  if (std::string bad; !job::valid_passphrase(*p, &bad)) {
    job::wipe(p);
    diag("passphrase: " + bad);
    return false;
  }
  // A value from the environment was not typed at the prompt, so there is no slip to catch by
  // asking twice.
  if (!context.passphrase.empty()) return true;
  std::string again, why;
  const bool same = platform::read_secret("Key passphrase again: ", &again, &why) && again == *p;
  job::wipe(&again);
  if (!same) {
    job::wipe(p);
    diag(why.empty() || why == "cancelled" ? "passphrase: the two differ" : "passphrase: " + why);
    return false;
  }
  return true;
}

// A locked order, one signed before and one asked to be (--sign) is signed at its next version with
// the supervisor's key; any other open order is left as it is.
bool sign_locked(const OrderOptions& a, job::Order* o) {
  // An open, unsigned order without --sign returns true at once and no passphrase is asked. An
  // order signed once stays signed: a later edit signs again even when --sign is not given.
  // Callers make their last change to the order before this call and take its JSON after it, so
  // that what is registered is what was signed.
  if (!o->locked && !o->signature.set() && !a.sign) return true;
  std::string passphrase, why;
  if (!get_passphrase(*a.context, false, &passphrase)) return false;
  const bool ok = job::sign(o, a.key, passphrase, &why);
  job::wipe(&passphrase);
  if (!ok) diag(printable(why));
  return ok;
}

// A locked order's registration is changed only from one this station trusts, so that a signature never
// covers a change made behind the supervisor's back.
bool trusted(const job::Order& o) {
  // Give it the order as read from the record, not an edited copy: the copy still carries the
  // signature made for the old content.
  std::string why;
  if (job::check(o, &why, false) == job::kTrustOk) return true;
  diag(printable(why));
  return false;
}

// A hook is given by name ("none" drops it); the stations map the name to their own commands.
bool hook_arg(const std::string& text, const char* option, std::string* name) {
  // An empty text means the option was not given, and the hook stays as it is. "none" is tested
  // before valid_name, so it cannot be used as the name of a hook.
  if (text.empty()) return true;
  if (text == "none") {
    name->clear();
    return true;
  }
  if (job::valid_name(text)) {
    *name = text;
    return true;
  }
  diag(std::string(option) + " " + printable(text) + ": " + job::order_text[job::kOrderHook]);
  return false;
}

// The ranges and the quantity given on the command line, over o's.
bool apply_limits(const OrderOptions& a, job::Order* o) {
  // Shared by create, where o is a fresh order, and edit, where it is a copy of the registered
  // one; an option that was not given leaves its field alone. It stops at the first bad value, and
  // o may then be changed in part, so on false the caller has to drop it.
  if (!a.serials.empty() && !job::parse_range(a.serials, 0, job::kMaxSerial, &o->serials)) {
    diag("--serials " + printable(a.serials) + ": " + job::order_text[job::kOrderSerials]);
    return false;
  }
  // The lower bound is 1 here, while a serial number may be 0.
  if (!a.capcodes.empty() && !job::parse_range(a.capcodes, 1, job::kMaxCapcode, &o->capcodes)) {
    diag("--capcodes " + printable(a.capcodes) + ": " + job::order_text[job::kOrderCapcodes]);
    return false;
  }
  // A negative quantity and a deadline of 0 or less stand for "not given"; the option checks in
  // add_limits let neither be typed.
  if (a.quantity >= 0) o->quantity = a.quantity;
  if (a.admit_deadline > 0) o->admit_deadline = a.admit_deadline;
  return hook_arg(a.hook_pass, "--hook-pass", &o->hook_pass) && hook_arg(a.hook_fail, "--hook-fail", &o->hook_fail) &&
         hook_arg(a.hook_admit, "--hook-admit", &o->hook_admit);
}

// The path is stored only after the file was hashed, so a path that could not be read never
// replaces the old one.
bool hash_image(const std::string& path, job::Order* o) {
  std::string why;
  if (job::file_sha256(path, &o->image_sha256, &why) == job::kOrderOk) {
    o->image_path = path;
    return true;
  }
  diag("--image " + printable(why));
  return false;
}

// The registration of name, read back as an order.
int registered(const std::string& name, job::Order* o, record::OrderRow* row) {
  // row->json stays exactly as the record holds it. Close and edit hand it back to update_order as
  // the text they started from, which is how a change made by another station in between is
  // noticed.
  const record::Code c = record::find_order(name, row);
  if (c == record::kNotFound || c == record::kOff) {
    diag("order " + name + ": not in the record");
    return kExitUsage;
  }
  if (c != record::kOk) return record_fault();
  std::string why;
  // When hook commands are the only obstacle, a second parse works on a cut-down text kept apart
  // from row->json. The stored text must not be replaced there, or a later update would be
  // compared with something the record never held.
  const job::OrderCode parsed = job::from_json(row->json, o, &why);
  // An older station's order may hold hook commands, which no station runs: the supervisor sees
  // the order without them, and `order edit` names its hooks anew.
  if (std::string text; parsed == job::kOrderHook && job::drop_hook_commands(row->json, &text) &&
                        job::from_json(text, o) == job::kOrderOk) {
    diag("order " + name + ": its hooks hold commands, which no station runs; name hooks instead (order edit --hook-pass NAME)");
    return kExitOk;
  }
  if (parsed != job::kOrderOk) {
    diag("record: order " + name + ": " + why);
    return kExitRecord;
  }
  return kExitOk;
}

// The plan file's rows into *plan and its hash and size into the order; false after a diagnostic.
bool read_plan_for(const OrderOptions& a, job::Order* o, std::vector<record::PlanRow>* plan) {
  std::string why;
  // Fills the rows and the plan's hash together; the path and the row count follow at the end,
  // once the checks have passed.
  if (!job::read_plan(a.plan, plan, &o->plan.sha256, &why)) {
    diag("--plan " + why);
    return false;
  }
  // apply_limits has put the command line's ranges into o by now. This check and the serial check
  // below rest on that, so create has to call it first.
  if (o->capcodes.set()) {
    diag("--plan: its capcodes are the plan's; give no --capcodes");
    return false;
  }
  const int rows = static_cast<int>(plan->size());
  // The plan may have more rows than the order makes, but not fewer: 120 against a plan of 100
  // rows is refused, 80 is accepted.
  if (a.quantity > rows) {
    diag("--quantity " + std::to_string(a.quantity) + ": the plan has " + std::to_string(rows) + " rows");
    return false;
  }
  for (const record::PlanRow& r : *plan) {
    // A row that brings no serial number of its own is not held to the range. One bad row refuses
    // the whole plan, and its line number is given so that it can be found in the file.
    if (!r.serial_no.empty() && !job::in_range(*o, r.serial_no, "")) {
      diag("--plan " + printable(a.plan) + ": line " + std::to_string(r.line) + ": serial " + r.serial_no +
           " outside --serials " + range_text(o->serials, true));
      return false;
    }
  }
  o->plan.path = a.plan;
  o->plan.rows = rows;
  // Without --quantity the plan's length becomes the quantity: 40 rows make 40 pagers.
  if (o->quantity == 0 || o->quantity > rows) o->quantity = rows;
  return true;
}

// Why a plan row was skipped: "capcode0 1234567 on row 12 (PASS, order B0)".
std::string plan_skip_reason(const record::PlanSkip& k) {
  // Two different rows meet here: k.row is the plan's row, whose capcode or serial number is
  // shown, and k.holder is the record's row that has it already. The number after "on row" is the
  // holder's id, not a position in the plan. The order is left out when the holder was written
  // outside of one.
  const record::Entry& h = k.holder;
  return std::string(k.capcode ? "capcode0 " + k.row.capcodes[0] : "serial " + k.row.serial_no) + " on row " +
         std::to_string(h.id) + " (" + (record::is_pass(h) ? "PASS" : "maybe written") +
         (h.run.order.empty() ? "" : ", order " + h.run.order) + ")";
}

// What an order's ranges have lost to spent rows: how many of their values are held, and, up to the
// highest value the order's own PASS rows hold, each one its run stepped past ("00107 skipped: on row 12
// (PASS, order B0)").
struct Skipped {
  // True for a serial number, false for a capcode.
  bool serial = true;
  std::string value;  // "00107", a capcode as the form shows it
  long long row = 0;  // the spent row that holds it
  std::string text;   // the line order status shows
};

struct RangeLoss {
  // Which of the order's two ranges these figures are for: true for the serial numbers, false for
  // the capcodes.
  bool serial = true;
  long long held = 0;                 // values of the range a spent row holds
  bool used_up = false;               // every value is held
  // Empty as long as the order has no PASS row of its own, even when held is above 0.
  std::vector<Skipped> skipped;
};

// rows must be the holders within this one range, as range_holders_of reads them, because their
// number is taken as the number of values held. The order's own PASS rows count too: a range of 10
// with 7 rows of this order and 3 of others is used up. A range that is not set gives held 0 and
// used_up false, so it never ends a run.
RangeLoss range_loss(const job::Order& o, bool serial, const std::vector<record::Entry>& rows) {
  const job::Range& r = serial ? o.serials : o.capcodes;
  RangeLoss out;
  out.serial = serial;
  if (!r.set()) return out;
  out.held = static_cast<long long>(rows.size());
  out.used_up = out.held >= r.size();
  // For capcodes slot 0 alone counts, since that is the slot the order's range describes.
  auto value = [serial](const record::Entry& e) { return serial ? e.serial_no : e.capcodes[0]; };
  auto own = [&](const record::Entry& e) { return e.run.order == o.name && record::is_pass(e); };
  // Values are compared as numbers, so leading zeros do not matter: "00107" is 107.
  auto number = [](const std::string& v) { return std::atoll(v.c_str()); };
  // Starts below the lowest possible value. With 0 instead, serial number 00000 held by another
  // order would be listed as skipped before this order had made anything.
  long long hi = -1;
  for (const record::Entry& e : rows)
    if (own(e)) hi = std::max(hi, number(value(e)));
  for (const record::Entry& e : rows) {
    // With own PASS rows at 00105 and 00108, hi is 108. Another order's 00107 is listed, because
    // the run went past it; its 00110 is not, because the run has not got there. A maybe written
    // row of this same order does not count as own, so it is listed when it lies at or below hi.
    if (own(e) || number(value(e)) > hi) continue;
    const std::string kind = record::is_pass(e) ? "PASS" : "maybe written";
    const std::string why =
        "on row " + std::to_string(e.id) + " (" + kind + (e.run.order.empty() ? "" : ", order " + e.run.order) + ")";
    out.skipped.push_back({serial, value(e), e.id, (serial ? "" : "capcode ") + value(e) + " skipped: " + why});
  }
  return out;
}

// The holders of each range the order has, through the station's own connection.
bool range_holders_of(const job::Order& o, RangeHolders* held) {
  // Slot 0 holds the serial numbers' rows and slot 1 the capcodes'; the readers of RangeHolders
  // index it the same way. Both slots are cleared, so a range that is not set reads as having no
  // holders. After false the contents are incomplete and not to be used.
  for (bool serial : {true, false}) {
    const job::Range& r = serial ? o.serials : o.capcodes;
    std::vector<record::Entry>& rows = (*held)[serial ? 0 : 1];
    rows.clear();
    if (r.set() && record::range_holders(serial, r.first, r.last, &rows) != record::kOk) return false;
  }
  return true;
}

// Closed comes first, so a closed order that reached its goal still says "closed". "complete" is
// worked out on each call and stored nowhere: an order at 50 of 50 is open again once an edit
// raises its goal to 80.
const char* state_of(const record::OrderRow& row, const job::Order& o, int done) {
  if (row.closed) return "closed";
  return done >= job::goal(o) ? "complete" : "open";
}

// Builds and checks the order in memory, then saves the file, then registers it. Refusals in the
// first stage leave neither a file nor a registration, so a new check belongs before the save.
int create(const OrderOptions& a) {
  // The name is judged before file_of turns it into a path.
  if (!job::valid_name(a.name)) {
    diag("order " + printable(a.name) + ": " + job::order_text[job::kOrderName]);
    return kExitUsage;
  }
  const std::string file = job::file_of(a.name);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link that points nowhere also counts as existing.
  if (::lstat(file.c_str(), &st) == 0) {
    diag(file + ": exists already");
    return kExitUsage;
  }
  job::Order o;
  o.name = a.name;
  o.created_ms = record::now_ms();
  // The station's present settings are copied into the order, so that a later change to them does
  // not alter an order already made.
  o.settings.delay = settings::current.delay_second;
  // Cleared first because the loop appends. Each rule number becomes one character, so 65 is
  // stored as "A".
  o.settings.rules.clear();
  for (int r : settings::current.rules) o.settings.rules += static_cast<char>(r & 0xFF);
  o.settings.step_serial = settings::current.sn_inc == 1;
  o.settings.step_capcodes = settings::current.cap_inc == 1;
  // Kept in the file so that later commands on this order open the same record, whatever their own
  // context names.
  o.record = a.context->record;
  if (!hash_image(a.image, &o) || !apply_limits(a, &o)) return kExitUsage;
  std::vector<record::PlanRow> plan;
  if (!a.plan.empty() && !read_plan_for(a, &o, &plan)) return kExitUsage;
  std::string pin_hash;  // for the record alone: the order's file is readable by all
  if (a.lock) {
    std::string pin;
    if (!get_pin(*a.context, true, &pin)) return kExitUsage;
    std::string why;
    // Only the hash leaves this block; the typed PIN is wiped whether or not hashing worked.
    const bool hashed = job::hash_pin(pin, &pin_hash, &why);
    job::wipe(&pin);
    if (!hashed) {
      diag("PIN: " + why);
      return kExitUsage;
    }
    // Set before sign_locked, which goes by this flag when it decides whether to sign.
    o.locked = true;
  }
  // The last step that may change o. From here on it is only read, so the saved file and the
  // registered text have the same content.
  if (!sign_locked(a, &o)) return kExitUsage;
  std::string why;
  if (job::validate(o, &why) != job::kOrderOk) {
    diag("order " + a.name + ": " + why);
    return kExitUsage;
  }
  if (!plan.empty()) {
    // What the record already holds is refused before anything is written or registered.
    if (!open_record_for("")) return kExitRecord;
    // why is filled for a clash as well as for a failure; the code decides whether it is the
    // user's plan or the record that is at fault, and so which exit code is given.
    const record::Code c = job::check_taken(plan, &why);
    if (c == record::kTaken) {
      diag("--plan " + printable(a.plan) + ": " + why);
      return kExitUsage;
    }
    if (c != record::kOk) {
      diag("record: " + why);
      return kExitRecord;
    }
  }
  // Identities of its ranges that PASS rows (or maybe_written ones) hold already are none of the order's.
  std::string held_note;
  if (o.serials.set() || o.capcodes.set()) {
    if (!open_record_for("")) return kExitRecord;
    RangeHolders holders;
    if (!range_holders_of(o, &holders)) return record_fault();
    const RangeLoss losses[2] = {range_loss(o, true, holders[0]), range_loss(o, false, holders[1])};
    // free starts at -1 for "no range seen yet" and then keeps the smaller of the ranges' free
    // counts, since the tighter range limits the order. With 500 serial numbers, 20 of them held,
    // and 600 capcodes, 200 held, free is 400 and held is 220; a goal of 450 is refused.
    long long free = -1, held = 0;
    for (const RangeLoss& l : losses) {
      const job::Range& r = l.serial ? o.serials : o.capcodes;
      // A range that is not set places no limit; counting it would wrongly pull free down.
      if (!r.set()) continue;
      held += l.held;
      free = free < 0 ? r.size() - l.held : std::min(free, r.size() - l.held);
    }
    if (free < job::goal(o)) {
      diag("order " + a.name + ": only " + std::to_string(free) + " free identities in its ranges, fewer than the " +
           std::to_string(job::goal(o)) + " to make; " + std::to_string(held) + " are on PASS rows already");
      return kExitUsage;
    }
    // Added to the success line at the end; it stays empty for an order without ranges.
    held_note = "; " + std::to_string(held) + " identities in its ranges on PASS rows already, " + std::to_string(free) +
                " free";
  }
  // Saved before registering, because open_record_for below loads this file to learn which record
  // the order belongs to.
  if (job::save(o, &why) != job::kOrderOk) {
    diag(why);
    return kExitNotWritten;
  }
  if (!open_record_for(a.name)) {
    ::unlink(file.c_str());
    return kExitRecord;
  }
  // The last two values are the closed flag and the time of closing: a new order starts open.
  record::OrderRow row{o.name, job::to_json(o), o.created_ms, false, 0};
  // The plan's rows and the PIN hash go in with the order in one call. Either may be empty, for an
  // order without a plan or without a lock.
  const record::Code c = record::register_order(row, plan, pin_hash);
  if (c != record::kOk) {
    // Without its registration the file would be an order no other station knows.
    ::unlink(file.c_str());
    if (c == record::kTaken) {
      diag("order " + a.name + ": in the record already");
      return kExitUsage;
    }
    return record_fault();
  }
  out("order " + o.name + ": created, " + std::to_string(job::goal(o)) + " to make" + (o.locked ? ", locked" : "") +
      held_note + "\n");
  return kExitOk;
}

// Lists the record the context names, as no single order's file can point to another.
int list(const OrderOptions& a) {
  if (!open_record_for("")) return kExitRecord;
  std::vector<record::OrderRow> rows;
  if (record::list_orders(&rows) != record::kOk) return record_fault();
  ordered_json arr = ordered_json::array();
  std::string text;
  char line[256];
  // An empty record prints nothing as text, not even the heading; with --json it prints an empty
  // array.
  if (!rows.empty()) {
    std::snprintf(line, sizeof line, "%-24s %-9s %8s %8s  %s\n", "order", "state", "done", "goal", "created");
    text += line;
  }
  for (const record::OrderRow& row : rows) {
    job::Order o;
    int done = 0;
    // An order that cannot be parsed is named and passed over, so that it does not hide the
    // others. A record failure, by contrast, ends the command.
    if (job::from_json(row.json, &o) != job::kOrderOk) {
      diag("record: order " + printable(row.name) + ": not an order this station can read");
      continue;
    }
    if (record::order_passes(row.name, &done) != record::kOk) return record_fault();
    const char* state = state_of(row, o, done);
    ordered_json j;
    j["order"] = row.name;
    j["state"] = state;
    j["locked"] = o.locked;
    j["done"] = done;
    j["goal"] = job::goal(o);
    j["created"] = record::iso_utc(row.created_ms);
    arr.push_back(j);
    // The widths are minimums: a name longer than 24 characters pushes its own row to the right
    // and is not cut there.
    std::snprintf(line, sizeof line, "%-24s %-9s %8d %8lld  %s\n", printable(row.name).c_str(), state, done, job::goal(o),
                  record::iso_utc(row.created_ms).c_str());
    text += line;
  }
  // Both forms were collected in the loop and one is written here, so a record failure halfway
  // leaves no partial table on stdout. Bytes that are not valid UTF-8 are replaced in the JSON;
  // without that handler dump would throw.
  out(a.json ? arr.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n" : text);
  return kExitOk;
}

// Reads what it needs from the record first and prints afterwards, so a failed read gives a
// diagnostic and no partial report.
int status(const OrderOptions& a) {
  if (!open_record_for(a.name)) return kExitRecord;
  job::Order o;
  record::OrderRow row;
  if (const int rc = registered(a.name, &o, &row); rc != kExitOk) return rc;
  record::OrderCounts n;
  if (record::order_counts(a.name, &n) != record::kOk) return record_fault();
  const long long goal = job::goal(o);
  // More may be done than the goal asks, for instance after an edit lowered it: 52 done of 50
  // leaves 0 remaining, not -2.
  const long long remaining = std::max(0LL, goal - n.total.done);
  const char* state = state_of(row, o, n.total.done);
  record::PlanFigures plan;
  if (o.plan.set() && record::plan_figures(a.name, &plan) != record::kOk) return record_fault();
  // A null pointer tells the helpers that the order has no plan. Otherwise its zero figures would
  // read as a plan with nothing left.
  const record::PlanFigures* has_plan = o.plan.set() ? &plan : nullptr;
  RangeHolders held;
  if (!range_holders_of(o, &held)) return record_fault();
  // For the text form below; order_status_json works out its own from the same holders.
  const RangeLoss losses[2] = {range_loss(o, true, held[0]), range_loss(o, false, held[1])};
  // The one text of the run's end, as the run says it.
  const job::End end = order_end_of(o, row, n, held, has_plan);
  const std::string end_said = job::end_text(o, end, n.total.done);
  std::vector<record::OrderChange> changes;
  if (record::order_changes(a.name, &changes) != record::kOk) return record_fault();
  if (a.json) {
    // The audit lines are not part of what order_status_json returns, so they are added here under
    // "changes". A change without an operator's name gets null there.
    ordered_json j = order_status_json(o, row, n, held, has_plan);
    ordered_json audit = ordered_json::array();
    for (const record::OrderChange& ch : changes)
      audit.push_back({{"setting", ch.setting}, {"old", ch.was}, {"new", ch.now},
                       {"operator", ch.operator_name.empty() ? ordered_json(nullptr) : ordered_json(ch.operator_name)},
                       {"station", ch.station}, {"at", record::iso_utc(ch.at_ms)}});
    j["changes"] = audit;
    out(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    return kExitOk;
  }
  // Names, paths and values from the file or the record pass through printable in this form, while
  // the JSON form carries them raw and leaves the escaping to dump.
  std::string t = "order " + o.name + ": " + state + (o.locked ? ", locked" : "") + "\n";
  t += "  image      " + printable(o.image_path) + " (sha256 " + o.image_sha256 + ")\n";
  t += "  goal       " + std::to_string(goal) + " (quantity " + (o.quantity ? std::to_string(o.quantity) : "-") +
       ", serials " + range_text(o.serials, true) + ", capcodes " + range_text(o.capcodes, false) + ")\n";
  t += "  done " + std::to_string(n.total.done) + "  failed " + std::to_string(n.total.failed) + "  reworks " +
       std::to_string(n.total.reworks) + "  remaining " + std::to_string(remaining) + "  yield " + pct(n.total.yield_pct) + "  first pass " + pct(n.first_pass_pct) +
       "  last serial " + (n.total.last_serial.empty() ? "-" : printable(n.total.last_serial)) + "\n";
  if (o.plan.set()) {
    t += "  plan       " + printable(o.plan.path) + " (sha256 " + o.plan.sha256 + "): " + std::to_string(o.plan.rows) +
         " rows, used " + std::to_string(plan.used) + ", left " + std::to_string(plan.left) + ", skipped " +
         std::to_string(plan.skipped.size()) + "\n";
    // Here row is the place in the plan and line the place in the file it was read from; the
    // reason behind them names the record's row.
    for (const record::PlanSkip& k : plan.skipped)
      t += "    row " + std::to_string(k.row.row) + " (line " + std::to_string(k.row.line) + ") skipped: " +
           printable(plan_skip_reason(k)) + "\n";
  }
  if (!end_said.empty()) t += "  end        " + printable(end_said) + "\n";
  for (const record::OrderChange& ch : changes)
    t += "  changed " + printable(ch.setting) + " " + printable(ch.was) + " -> " + printable(ch.now) +
         (ch.operator_name.empty() ? "" : " by " + printable(ch.operator_name)) + " at station " +
         printable(ch.station) + ", " + record::iso_utc(ch.at_ms) + "\n";
  for (const RangeLoss& l : losses)
    for (const Skipped& k : l.skipped) t += "  " + printable(k.text) + "\n";
  char line[256];
  if (!n.stations.empty()) {
    std::snprintf(line, sizeof line, "%-24s %8s %8s %8s  %s\n", "station", "done", "failed", "yield", "last serial");
    t += line;
  }
  for (const record::OrderTally& s : n.stations) {
    std::snprintf(line, sizeof line, "%-24s %8d %8d %8s  %s\n", printable(s.station).c_str(), s.done, s.failed,
                  pct(s.yield_pct).c_str(), s.last_serial.empty() ? "-" : printable(s.last_serial).c_str());
    t += line;
  }
  out(t);
  return kExitOk;
}

// Closing an order twice is a success and asks for neither PIN nor key, so a script may repeat it.
int close(const OrderOptions& a) {
  if (!open_record_for(a.name)) return kExitRecord;
  job::Order o;
  record::OrderRow row;
  if (const int rc = registered(a.name, &o, &row); rc != kExitOk) return rc;
  if (row.closed) {
    out("order " + o.name + ": closed already\n");
    return kExitOk;
  }
  // Trust is checked before the PIN, so nobody is asked for a PIN on an order that will be refused
  // anyway.
  if (!trusted(o)) return kExitUntrusted;
  if (const int rc = unlocked(*a.context, o); rc != kExitOk) return rc;
  // The test sign_locked makes, less --sign, which close does not offer. An open, unsigned order
  // goes straight to the flag.
  if (o.locked || o.signature.set()) {
    // The close is signed too, so clearing the record's flag does not reopen the order.
    job::Order closed = o;
    closed.closed = true;
    if (!sign_locked(a, &closed)) return kExitUsage;
    // Replaces the registration only if it still reads as it did above; kTaken means another
    // station changed it in between.
    const record::Code c = record::update_order(o.name, row.json, job::to_json(closed));
    if (c == record::kTaken) {
      diag("order " + o.name + " changed meanwhile; nothing changed");
      return kExitUsage;
    }
    // kNotFound is let through, unlike in edit: there it is reported as closed meanwhile, which
    // for this command is the wanted result.
    if (c != record::kOk && c != record::kNotFound) return record_fault();
  }
  // The record's own flag is what registered orders are judged by in state_of, so it is set even
  // when the signed text already says closed.
  if (record::close_order(a.name) != record::kOk) return record_fault();
  out("order " + o.name + ": closed\n");
  return kExitOk;
}

// o stays as registered and the changes go into a copy: the audit lines need both, and trust and
// PIN are judged on the old one. Nothing is written until the copy has been validated, the old
// order trusted and unlocked, and the copy signed.
int edit(const OrderOptions& a) {
  if (!open_record_for(a.name)) return kExitRecord;
  job::Order o;
  record::OrderRow row;
  if (const int rc = registered(a.name, &o, &row); rc != kExitOk) return rc;
  if (row.closed) {
    diag("order " + o.name + ": closed; a closed order is not changed");
    return kExitUsage;
  }
  job::Order changed = o;
  if (!apply_limits(a, &changed) || (!a.image.empty() && !hash_image(a.image, &changed))) return kExitUsage;
  // Each changed setting is said and kept in the record as an audit line.
  std::vector<record::OrderChange> changes;
  const std::string who = job::operator_name(a.context->operator_name);
  // Adds a line only for a real difference: --quantity 50 on an order of 50 leaves no trace. The
  // station and the time are left blank here.
  const auto setting = [&](const char* key, const std::string& was, const std::string& now) {
    if (was != now) changes.push_back({key, was, now, who, "", 0});
  };
  // Part of the hash is shown with the path, so that new content under the same file name still
  // counts as a change.
  const auto image_text = [](const job::Order& x) { return x.image_path + " (sha256 " + x.image_sha256.substr(0, 12) + ")"; };
  const auto hook_text = [](const std::string& name) { return name.empty() ? std::string("none") : name; };
  // For the delay and the two step options a negative value means "not given", because 0 is a
  // value the user may ask for.
  if (a.delay >= 0) changed.settings.delay = a.delay;
  if (!a.rules.empty()) {
    changed.settings.rules = a.rules;
    // toupper is undefined for negative values other than EOF, and a plain char can be negative,
    // hence the cast through unsigned char.
    for (char& c : changed.settings.rules) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (a.step_serial >= 0) changed.settings.step_serial = a.step_serial == 1;
  if (a.step_capcodes >= 0) changed.settings.step_capcodes = a.step_capcodes == 1;
  setting("image", image_text(o), image_text(changed));
  setting("serials", range_text(o.serials, true), range_text(changed.serials, true));
  setting("capcodes", range_text(o.capcodes, false), range_text(changed.capcodes, false));
  setting("quantity", o.quantity ? std::to_string(o.quantity) : "-", changed.quantity ? std::to_string(changed.quantity) : "-");
  setting("hook-pass", hook_text(o.hook_pass), hook_text(changed.hook_pass));
  setting("hook-fail", hook_text(o.hook_fail), hook_text(changed.hook_fail));
  setting("hook-admit", hook_text(o.hook_admit), hook_text(changed.hook_admit));
  setting("admit-deadline", std::to_string(o.admit_deadline), std::to_string(changed.admit_deadline));
  setting("$D", std::to_string(o.settings.delay), std::to_string(changed.settings.delay));
  setting("$R", o.settings.rules, changed.settings.rules);
  setting("$S", o.settings.step_serial ? "1" : "0", changed.settings.step_serial ? "1" : "0");
  setting("$I", o.settings.step_capcodes ? "1" : "0", changed.settings.step_capcodes ? "1" : "0");
  // Signing comes later, so the outcome is foretold with the same conditions as in sign_locked;
  // the two have to be kept in step. An order that was signed before gives "yes" twice and so no
  // line.
  setting("signed", o.signature.set() ? "yes" : "no", o.locked || o.signature.set() || a.sign ? "yes" : "no");
  std::string why;
  // Done before the PIN and the passphrase are asked, so a mistake in the options is reported
  // without a prompt.
  if (job::validate(changed, &why) != job::kOrderOk) {
    diag("order " + o.name + ": " + why);
    return kExitUsage;
  }
  // Judges o, since changed still carries a signature that was made for the old settings.
  if (!trusted(o)) return kExitUntrusted;
  if (const int rc = unlocked(*a.context, o); rc != kExitOk) return rc;
  if (!sign_locked(a, &changed)) return kExitUsage;
  // The audit lines go in with the new text in one call. row.json guards against overwriting a
  // change another station made after it was read.
  const record::Code c = record::update_order(o.name, row.json, job::to_json(changed), changes);
  if (c == record::kNotFound) {
    diag("order " + o.name + ": closed meanwhile");
    return kExitUsage;
  }
  if (c == record::kTaken) {
    diag("order " + o.name + " changed meanwhile; nothing changed");
    return kExitUsage;
  }
  if (c != record::kOk) return record_fault();
  // The reverse of create: the record is changed first and the file after it. If the save fails
  // the change still stands for the stations, and the message says so.
  if (job::save(changed, &why) != job::kOrderOk) {
    diag(why + " (the record has the change)");
    return kExitNotWritten;
  }
  for (const record::OrderChange& ch : changes)
    out("order " + o.name + ": " + ch.setting + " " + printable(ch.was) + " -> " + printable(ch.now) + "\n");
  out("order " + o.name + ": changed, " + std::to_string(job::goal(changed)) + " to make\n");
  return kExitOk;
}

struct KeyOptions {
  std::string out = "supervisor.key";
  // Not owned; the runner sets it just before the command runs.
  const platform::Context* context = nullptr;
};

// The passphrase is asked twice, because a slip in it would seal the key with a text nobody knows.
// It is wiped whether or not the key could be written.
int key_create(const KeyOptions& a) {
  std::string passphrase, id, why;
  if (!get_passphrase(*a.context, true, &passphrase)) return kExitUsage;
  const bool ok = job::create_key(a.out, passphrase, &id, &why);
  job::wipe(&passphrase);
  if (!ok) {
    diag(printable(why));
    return kExitNotWritten;
  }
  out("key " + id + ": secret " + printable(a.out) + " (sealed), public " + printable(a.out) + ".pub\n");
  return kExitOk;
}

// Uses the record as already opened: a label is asked for by row id, so there is no order file
// that could name another one.
int label(const LabelOptions& a) {
  if (record::active() == record::Kind::off) {
    diag("the record is off (VANTIRO_RECORD=off)");
    return kExitRecord;
  }
  record::Entry e;
  const record::Code c = record::find_row(a.id, &e);
  if (c == record::kNotFound) {
    diag("record " + std::to_string(a.id) + ": " + record::code_text[c]);
    return kExitUsage;
  }
  if (c != record::kOk) return record_fault();
  out(a.zpl ? record::label_zpl(e) : record::label_text(e));
  return kExitOk;
}

// The add_ helpers tie options to fields of the same struct, so that the commands sharing an
// option also share its spelling and its checks. The struct has to outlive the parsing, as the
// parser writes through these addresses.
void add_name(CLI::App* sub, OrderOptions* a) { sub->add_option("name", a->name, "the order's name")->required()->type_name("NAME"); }

void add_key(CLI::App* sub, OrderOptions* a) {
  sub->add_option("--key", a->key, "a locked order: the supervisor's secret key that signs the change "
                                   "(VANTIRO_KEY_PASSPHRASE, else its passphrase asked)")
      ->type_name("FILE")
      ->capture_default_str();
}

void add_sign(CLI::App* sub, OrderOptions* a) {
  sub->add_flag("--sign", a->sign, "sign an open order too, for stations that run signed orders only (--key)");
}

// The ranges arrive as plain text and are parsed later by apply_limits. The quantity starts at 1
// here, which leaves 0 free to mean that an order has none.
void add_limits(CLI::App* sub, OrderOptions* a) {
  sub->add_option("--serials", a->serials, "serial numbers FIRST-LAST, e.g. 00001-00500")->type_name("RANGE");
  sub->add_option("--capcodes", a->capcodes, "slot-0 capcodes FIRST-LAST")->type_name("RANGE");
  sub->add_option("--quantity", a->quantity, "PASS rows that complete the order")
      ->type_name("N")
      ->check(CLI::Range(1, job::kMaxQuantity));
  sub->add_option("--hook-pass", a->hook_pass, "hook after each PASS: a name each station maps to a command (vantiro-hooks)")
      ->type_name("NAME");
  sub->add_option("--hook-fail", a->hook_fail, "hook after each FAIL: a name each station maps to a command (vantiro-hooks)")
      ->type_name("NAME");
  sub->add_option("--hook-admit", a->hook_admit, "hook that admits each pager before its data (exit 0), else refuses it: a name")
      ->type_name("NAME");
  sub->add_option("--admit-deadline", a->admit_deadline, "seconds the admit hook may take; default 5")
      ->type_name("S")
      ->check(CLI::Range(1, 60));
}

Runner define_create(CLI::App* c, Setup& s) {
  // Parsing fills this struct after the function has returned, and the runner reads it later
  // still. The runner's copy of the shared_ptr keeps it alive, so the runner has to be kept while
  // the command line is parsed.
  auto o = std::make_shared<OrderOptions>();
  add_name(c, o.get());
  c->add_option("--image", o->image, "the image file the order writes")->required()->type_name("FILE");
  add_limits(c, o.get());
  c->add_option("--plan", o->plan, "a customer's plan: CSV with capcode0..capcode5, serial, customer; one row a pager")
      ->type_name("PLAN.csv");
  c->add_flag("--lock", o->lock, "lock it with a supervisor PIN (VANTIRO_PIN, else asked on the terminal)");
  add_sign(c, o.get());
  add_key(c, o.get());
  // The Setup is held by reference and must outlive the runner. Its context is looked up when the
  // command runs, not while the options are being defined.
  return [o, &s] {
    o->context = &s.context;
    return create(*o);
  };
}

Runner define_key_create(CLI::App* c, Setup& s) {
  auto o = std::make_shared<KeyOptions>();
  c->add_option("--out", o->out, "the secret key's file (0600); the public key goes to FILE.pub")
      ->type_name("FILE")
      ->capture_default_str();
  return [o, &s] {
    o->context = &s.context;
    return key_create(*o);
  };
}

Runner define_list(CLI::App* c, Setup& s) {
  auto o = std::make_shared<OrderOptions>();
  c->add_flag("--json", o->json, "one JSON array");
  return [o, &s] {
    o->context = &s.context;
    return list(*o);
  };
}

Runner define_status(CLI::App* c, Setup& s) {
  auto o = std::make_shared<OrderOptions>();
  add_name(c, o.get());
  c->add_flag("--json", o->json, "one JSON object");
  return [o, &s] {
    o->context = &s.context;
    return status(*o);
  };
}

// Offers --key but not --sign: closing signs an order that is locked or signed already and does
// not start signing an open one.
Runner define_close(CLI::App* c, Setup& s) {
  auto o = std::make_shared<OrderOptions>();
  add_name(c, o.get());
  add_key(c, o.get());
  return [o, &s] {
    o->context = &s.context;
    return close(*o);
  };
}

// Here the image is optional and is hashed only when given. There is no --plan and no --lock, so
// both are settled when the order is created.
Runner define_edit(CLI::App* c, Setup& s) {
  auto o = std::make_shared<OrderOptions>();
  add_name(c, o.get());
  c->add_option("--image", o->image, "the image file, hashed again")->type_name("FILE");
  add_limits(c, o.get());
  c->add_option("--delay", o->delay, "$D: the pacing unit in ms, 0..1000")->type_name("N")->check(CLI::Range(0, 1000));
  c->add_option("--rules", o->rules, "$R: six rule letters, one per slot, e.g. ABDAAA (vantiro(5))")
      ->type_name("LETTERS");
  c->add_option("--step-serial", o->step_serial, "$S: 1 steps the serial number after each PASS, 0 not")
      ->type_name("0|1")
      ->check(CLI::Range(0, 1));
  c->add_option("--step-capcodes", o->step_capcodes, "$I: 1 steps the capcodes after each PASS, 0 not")
      ->type_name("0|1")
      ->check(CLI::Range(0, 1));
  add_sign(c, o.get());
  add_key(c, o.get());
  return [o, &s] {
    o->context = &s.context;
    return edit(*o);
  };
}

// Making a key touches files only, so this command does not ask for the record.
constexpr Command kKeyCommands[] = {
    {"create", "a supervisor's Ed25519 key pair: the secret sealed with a passphrase, the public beside it",
     define_key_create, kNeedNothing, kExitsFile},
};

// Close and edit alone list the untrusted exit, since they are the two that call trusted. A
// command that starts to use it needs the flag here too.
constexpr Command kOrderCommands[] = {
    {"create", "write NAME.order and register it in the record", define_create, kNeedRecord, kExitsRecordRead},
    {"list", "every order in the record, its state and count", define_list, kNeedRecord, kExitsRecordRead},
    {"status", "done, failed, remaining, yield, last serial, per station", define_status, kNeedRecord, kExitsRecordRead},
    {"close", "close the order: every station stops at its next pager", define_close, kNeedRecord,
     kExitsRecordRead | kExitsUntrusted},
    {"edit", "change an open order's ranges, quantity, image, hooks (\"none\" drops one) or $D $R $S $I", define_edit,
     kNeedRecord, kExitsRecordRead | kExitsUntrusted},
};

}  // namespace

// The first cause that holds wins, so the order of the tests matters: an order that made its last
// pager with its last serial number is complete, not used up. With 500 serial numbers all held but
// only 480 of 500 made, it ends as serials_used_up. A null plan means that the order has none.
job::End order_end_of(const job::Order& o, const record::OrderRow& row, const record::OrderCounts& n,
                      const RangeHolders& held, const record::PlanFigures* plan) {
  if (row.closed) return job::End::closed;
  if (n.total.done >= job::goal(o)) return job::End::complete;
  if (range_loss(o, true, held[0]).used_up) return job::End::serials_used_up;
  if (range_loss(o, false, held[1]).used_up) return job::End::capcodes_used_up;
  if (plan && plan->left == 0) return job::End::plan_used_up;
  return job::End::none;
}

// Builds the object from what it is given and reads nothing from the record itself, so the
// arguments should come from the same moment. A value that is absent appears as null and its key
// stays, except for "plan", which is left out.
nlohmann::ordered_json order_status_json(const job::Order& o, const record::OrderRow& row, const record::OrderCounts& n,
                                         const RangeHolders& held, const record::PlanFigures* plan) {
  const long long goal = job::goal(o);
  const job::End end = order_end_of(o, row, n, held, plan);
  ordered_json j;
  j["order"] = o.name;
  j["state"] = state_of(row, o, n.total.done);
  j["locked"] = o.locked;
  j["image"] = {{"path", o.image_path}, {"sha256", o.image_sha256}};
  j["quantity"] = o.quantity ? ordered_json(o.quantity) : ordered_json(nullptr);
  // Serial numbers are given as text so that their leading zeros survive, 107 as "00107"; capcodes
  // are plain numbers. Both arms of the choice have to be of one type, hence the ordered_json
  // around the null.
  j["serials"] = o.serials.set() ? ordered_json({{"first", platform::five_digits(o.serials.first)}, {"last", platform::five_digits(o.serials.last)}})
                                 : ordered_json(nullptr);
  j["capcodes"] = o.capcodes.set() ? ordered_json({{"first", o.capcodes.first}, {"last", o.capcodes.last}}) : ordered_json(nullptr);
  j["goal"] = goal;
  j["done"] = n.total.done;
  j["failed"] = n.total.failed;
  j["reworks"] = n.total.reworks;
  j["remaining"] = std::max(0LL, goal - n.total.done);
  j["yield_pct"] = n.total.yield_pct;
  j["first_pass_yield_pct"] = n.first_pass_pct;
  j["last_serial"] = n.total.last_serial.empty() ? ordered_json(nullptr) : ordered_json(n.total.last_serial);
  j["created"] = record::iso_utc(row.created_ms);
  j["closed"] = row.closed ? ordered_json(record::iso_utc(row.closed_ms)) : ordered_json(nullptr);
  ordered_json st = ordered_json::array();
  for (const record::OrderTally& t : n.stations)
    st.push_back({{"station", t.station}, {"done", t.done}, {"failed", t.failed}, {"reworks", t.reworks}, {"yield_pct", t.yield_pct},
                  {"last_serial", t.last_serial.empty() ? ordered_json(nullptr) : ordered_json(t.last_serial)}});
  j["stations"] = st;
  // Each identity of its ranges the run stepped past, serial numbers first, and why the run ends.
  ordered_json skipped = ordered_json::array();
  // The index has to match the slots range_holders_of fills: 0 for serial numbers, 1 for capcodes.
  for (bool serial : {true, false})
    for (const Skipped& k : range_loss(o, serial, held[serial ? 0 : 1]).skipped)
      skipped.push_back({{"field", serial ? "serial_no" : "capcode"}, {"value", k.value}, {"row", k.row}, {"text", k.text}});
  j["skipped"] = skipped;
  // Both are tested because the order may name a plan while the caller passes no figures for it.
  if (o.plan.set() && plan) {
    ordered_json rows = ordered_json::array();
    for (const record::PlanSkip& k : plan->skipped)
      rows.push_back({{"row", k.row.row}, {"line", k.row.line}, {"reason", plan_skip_reason(k)}});
    j["plan"] = {{"path", o.plan.path}, {"sha256", o.plan.sha256}, {"rows", o.plan.rows}, {"used", plan->used},
                 {"left", plan->left},  {"skipped", rows}};
  }
  // The exit code is the same for each cause; "cause" tells them apart. end_name is indexed by the
  // enum's value, so the two must keep the same order.
  j["end"] = end == job::End::none
                 ? ordered_json(nullptr)
                 : ordered_json({{"cause", job::end_name[static_cast<int>(end)]}, {"text", job::end_text(o, end, n.total.done)},
                                 {"exit", kExitOrderComplete}});
  return j;
}

// The span points into a constexpr array at namespace scope, so it stays valid for the whole run.
std::span<const Command> order_commands() { return kOrderCommands; }
std::span<const Command> key_commands() { return kKeyCommands; }

// The Setup is not needed: label reads no PIN, key or other context.
Runner define_label(CLI::App* c, Setup&) {
  auto o = std::make_shared<LabelOptions>();
  c->add_option("id", o->id, "record id (record list shows it)")->required()->type_name("ID");
  CLI::Option* zpl = c->add_flag("--zpl", o->zpl, "ZPL for a label printer, with a Code 128 barcode of the serial");
  // label looks at zpl alone. This flag just spells out the default, and giving both is refused
  // while parsing.
  c->add_flag("--text", o->text, "plain lines (the default)")->excludes(zpl);
  return [o] { return label(*o); };
}

}  // namespace vantiro::cli
