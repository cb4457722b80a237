// job.h: one transfer with the pager, end to end, for every front end.
//
// A job is the record's entry, the link operation with the claim (with the
// guard on, stepping past what the record holds) once the pager has answered
// the connect, the break, the step for the next pager and the save, in that
// order and nowhere else. Its caller says what to
// do as values (a Job) and follows it through hooks; it gets back an Outcome.
//
//   run          the job; the image in image::data_wri goes out or comes in
//   store        the entry of a job that asked to store it later
//   exit_code    an outcome's exit code: interrupted, else the transfer's, else the save's, else the record's
//   claimed      the outcome holds a live claim of the guard
//   claim_identity  the guard's claim of the image's identity, stepping past what the record holds
//   same_pager_text why a write left the pager in the cradle alone
//
// The link runs on job.line for the job's length (link/line.h), with the
// hooks' progress and stop in it; the line in use before comes back after.
//
// A stop before a write's data block (or in any other transfer) ends every
// wait at once and sends nothing more but the break: the pager is untouched,
// nothing steps or saves, and the record's row says "interrupted". A stop
// that comes once a write's data block has begun is held until the
// transfer ends: by then the pager stores the whole image whatever the
// station does, so stopping would only record as failed, and give back to
// the guard, an identity the pager now holds. The write runs to its verify,
// is recorded and (on PASS) stepped as usual, and the outcome says stopped
// and held.
#pragma once
#include <iterator>
#include <functional>
#include <optional>
#include <string>

#include "image/pager_image.h"
#include "job/exit_codes.h"
#include "job/hook.h"
#include "job/unstored.h"
#include "link/line.h"
#include "link/transfer.h"
#include "record/record.h"

namespace vantiro::job {

enum class Op { read, write, version };

// Whether a write claims its identity first: never, or as VANTIRO_GUARD says over the default.
enum class Guard { none, default_off, default_on };

struct Job {
  Op op = Op::read;
  link::Line line;               // port, device, pacing, row 25; its hooks are the job's own
  record::Mode mode = record::Mode::engineer;
  bool recorded = true;          // false: no entry of its own (a trial that its caller records as one row)
  // true: run leaves the entry in the outcome (pending) and the caller stores it with store, once its
  // own result is out (the form: after the beep and the result, so a slow store never holds them up)
  bool store_later = false;
  Guard guard = Guard::none;
  bool step = false;             // a write that went through steps the image for the next pager
  bool open_first = false;       // open the port before anything, and give up at once when it can't be used
  std::string save_to;           // the image file a read that went through, or a stepped write, saves to; "" none
  std::string held_claimer;      // a claim held from an earlier job, which this write's PASS ends
  // Both set: a write reads the pager first and writes nothing when it holds this serial number and
  // slot-0 capcode (the pager this port just programmed, not yet swapped).
  std::string unless_serial, unless_capcode;
  // A claiming write reads the pager first, in its own connection, and writes nothing into one whose
  // serial number ($S) or slot-0 capcode ($I) a PASS or maybe_written row holds: a line counts pagers,
  // and the pager still in the cradle must not be booked twice. A blank pager is always written.
  bool cradle_check = false;
  // With cradle_check: write only a pager the record knows (else the same pager, exit 6), keeping the
  // serial number and capcodes it holds; the row is a rework of its last PASS and no new unit.
  bool rework = false;
  // With rework: keep only the serial number; the capcodes are the job's image's (the next of the order or
  // the file), claimed as any new pager's are. Once the PASS is stored, a release row gives the pager's old
  // slot-0 capcode back, naming the new row, and a plain run's file steps its capcodes, not its serial.
  bool reassign = false;
  Unstored* unstored = nullptr;  // the caller's rows the record lost (job/unstored.h): a guarded write
                                 // first stores them, and is refused while it can't; this job's own join them
  // A write's admit gate (job/hook.h): after the read-first and the claim, before any data. A refusal
  // sends nothing more, gives the claim back and is recorded as the read it was.
  Gate gate;
};

inline constexpr const char* kAdmitRefusedText = "refused by the admit hook";

inline constexpr const char* kSamePagerText = "same pager: swap it";
inline constexpr const char* kSamePagerRow = "same pager";  // the read row's text

// What the guard did.
enum class Claim : int { none = 0, record_off, guard_off, claimed, refused };
inline constexpr const char* claim_text[] = {"not asked", "record off", "guard off", "claimed", "refused"};
static_assert(std::size(claim_text) == static_cast<size_t>(Claim::refused) + 1, "one text per claim");

// The record's text of a transfer a stop ended before its data block.
inline constexpr const char* kInterruptedText = "interrupted";

enum class Save : int { none = 0, saved, failed };
inline constexpr const char* save_text[] = {"nothing to save", "saved", "not saved"};
static_assert(std::size(save_text) == static_cast<size_t>(Save::failed) + 1, "one text per save");

struct Outcome {
  Claim claim = Claim::none;
  record::Step step;             // what the claim stepped past (steps 0: nothing)
  std::string claimer;           // the claimer whose claim this write carried, "" none
  std::string claim_reason;      // refused: why, one line
  bool ran = false;              // the link operation ran (false: the claim refused; only the connect sent)
  int result = 0;                // link::Result
  link::Report report;           // what the transfer found besides its result: a verify's difference, the version text
  long long ms = 0;              // from the start to the end of the break
  bool stopped = false;          // the stop hook said stop by the end
  bool held = false;             // a stop came during the data block and waited for the end
  bool block_begun = false;
  bool port_fault = false;       // no connection because the port could not be opened or failed: no pager's FAIL      // a write's data block began: whatever the result, the pager may hold the image
  record::Code stored = record::kOff;  // the entry's append
  long long record_id = 0;       // stored kOk: the entry's row
  std::string record_reason;     // stored kSpooled or kLost: why, one line
  bool claim_ended = false;      // the PASS ended the claimer's claim in the store
  bool stepped = false;          // the image was stepped for the next pager
  Save save = Save::none;
  int differs_at = -1;           // a verify's first differing byte, -1 none
  int sent_value = 0, read_value = 0;  // that byte as sent, and as read back (flags in bits 8-15)
  std::string differs_field;     // the image fields its differing bits belong to, "capcode[4]"
  std::string difference;        // all of it in one line, as the record's text has it; "" none
  bool same_pager = false;       // the read first found the unless_ pager, or one the record holds: nothing
                                 // written, recorded as a read
  record::Entry cradle;          // that pager's identity as read
  std::optional<record::Entry> holder;  // the record's row that holds it (the cradle check), none for unless_
  std::string serial_no, capcode;  // a write's identity as it went out, after any claim's steps ("" before)
  std::optional<record::Entry> pending;  // store_later: the entry store appends; none once stored or unrecorded
  long long rework_of = 0;       // a rework: the holder's id, the identity kept
  bool nothing_to_rework = false;  // a rework found a pager no row holds: nothing written
  std::string note;              // the guard's note for the row: a released capcode handed out again
  // A reassign: the capcode the pager held before, once its release row is stored (release_id); or why not.
  std::string released_capcode;
  long long release_id = 0;
  std::string release_failed;    // the PASS stands, and the old capcode stays spent: why it was not released
  bool admit_refused = false;    // the admit gate refused: nothing written (claim refused, claim_reason its report)
};

enum class Stage {
  claimed,   // the guard has done its part (claim is not none): the record off or the guard off
             // before sending; a claim once the pager has answered the connect, before the write request
  sending,   // about to talk to the pager: the image is what goes out (a claim may still step it)
  ended,     // the transfer and its break have ended; result, ms, stopped and held are known
};

// A clash's own step (Hooks::step_past): field is "serial_no" or "capcode", img the image the claim steps.
using StepPast = std::function<bool(const std::string& field, image::Image& img)>;

struct Hooks {
  std::function<void(const link::Progress&)> progress;
  std::function<void(Stage, const Outcome&)> stage;
  std::function<bool()> stop;        // polled by the waits; true: stop (before a write's data block)
  std::function<bool(bool)> hold;    // the data block has begun (true) or the write ended (false); returns
                                     // whether a stop was kept back (the headless keyboard's hold)
  // A work order's run (job/order_run.h) rides on these four; any may be empty.
  std::function<bool(const Outcome&, std::string* why)> admit;  // after a claim: true to go on, else false and why
  std::function<void(record::Entry&)> fill;            // the entry just before it is stored: the caller's columns
  std::function<std::string()> customer;               // after a claim: the customer the admit gate is told of
  std::function<void(const record::Entry&, const Outcome&)> stored;  // the entry as appended (its id set when kOk)
  // A plan's: on a clash of field ("serial_no" or "capcode"), moves the image the claim steps past it
  // instead of the rule letters' step; false when nothing free is left.
  StepPast step_past;
  // The image fields those bits of the byte hold; set: a failed verify's first difference goes into the
  // outcome and the row's text.
  std::function<std::string(int byte, int bits)> field_at;
};

Outcome run(const Job& job, Hooks& hooks);
// Appends the entry a store_later run left pending (stored, record_id, record_reason, claim_ended, the
// unstored rows, hooks.stored), as run does at once for any other job; nothing when none is pending.
void store(const Job& job, Hooks& hooks, Outcome& o);

// Claims the image's serial number (when sn_inc is 1) and slot-0 capcode (when
// cap_inc is 1); on a clash steps the image as a good write's follow-up does
// (serial_no_inc, capcode_inc + capcode_change), so the next pager's identity
// is what it would have been, and tries again. kOk, kOff, kUnreachable,
// kExhausted; *step tells what moved, *why a failure in one line ("capcode
// -00032768 taken and does not step"). Nothing stepped: kOk, no claim.
// kExhausted when record::kMaxSteps clashed or the clashing value does not
// step (an invalid capcode). On any failure the image is put back as it was.
// step_past, when given, steps instead of the rule letters (Hooks::step_past).
// capcode_only: the serial number is the pager's own (a reassign): neither claimed nor stepped.
record::Code claim_identity(const char* claimer, record::Step* step, std::string* why, const StepPast& step_past = {},
                            bool capcode_only = false);
int exit_code(const Outcome& o);
// The release row's text of a reassigned pager's old capcode.
inline constexpr const char* kReassignedText = "reassigned";
// Why a write found the same pager: "pager in the cradle holds serial 00501, capcode 1234567 from row 42
// (PASS, station S, TIME): swap it, or --rework", or kSamePagerText when no row was asked.
std::string same_pager_text(const Outcome& o);
inline bool claimed(const Outcome& o) { return o.claim == Claim::claimed; }

}  // namespace vantiro::job
