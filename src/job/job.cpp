// job.cpp: the one sequence of a transfer.
//
// The entry starts before the transfer, so its time is the transfer's start,
// and is completed from the image before any step: what a write sent is the
// image as it went out; a PASS verified that the pager holds exactly that, so
// it is also what was received. A failed read leaves the image as it was,
// which is not the pager's, so it carries no identity. A record that cannot
// be stored never changes the result.
#include "job/job.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "capcode/capcode.h"
#include "capcode/increments.h"
#include "job/checks.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "job/lease.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "platform/devices.h"
#include "platform/serial_ports.h"
#include "platform/serial_trace.h"
#include "record/entry_json.h"

namespace vantiro::job {

namespace p = platform;

namespace {

constexpr const char* kCapcodeField = "capcode";

std::string field_word(const std::string& field) { return field == kCapcodeField ? "capcode" : "serial"; }

// At a joint start every port sets out from one master image, and the k-th would step past the k-1 ports
// ahead of it with a write transaction each, all under the record's one writers' lock. After a refusal
// the identities ahead are looked at once, read only, and those no claim could take now are stepped past
// by the same steps; the claim that follows still decides. How many it stepped (0 when it found none).
constexpr int kLookAhead = 32;

int step_past_held(const char* claimer, image::Image& img, const capcode::Stepping& stepping, bool by_serial,
                   bool by_capcode, int room) {
  std::vector<std::array<std::string, 2>> ids;
  std::vector<image::Image> at = {img};
  for (int k = 0; k < kLookAhead && k < room; ++k) {
    const record::Identity id = record::identity(at.back());
    const std::array<std::string, 2> v = {by_serial ? id.serial_no : "", by_capcode ? id.capcodes[0] : ""};
    // A value that no longer steps is the claim loop's to report.
    if (!ids.empty() && ((by_serial && v[0] == ids.back()[0]) || (by_capcode && v[1] == ids.back()[1]))) break;
    ids.push_back(v);
    image::Image next = at.back();
    capcode::Capcodes caps = capcode::decode(next);
    capcode::step_next_pager(next, caps, stepping);
    at.push_back(next);
  }
  int held = 0;
  if (record::held_ahead(claimer, ids, &held) != record::kOk) return 0;
  img = at[static_cast<size_t>(held)];
  return held;
}

}  // namespace

record::Code claim_identity(const char* claimer, record::Step* s, std::string* why, const StepPast& step_past,
                            bool capcode_only) {
  *s = record::Step{};
  why->clear();
  // The steps run on a copy: the document takes it only once a claim holds.
  image::Image img = image::current();
  const record::Identity before = record::identity(img);
  s->old_serial = before.serial_no;
  s->old_capcode = before.capcodes[0];
  capcode::Stepping stepping = capcode::stepping();
  stepping.serial = stepping.serial && !capcode_only;
  const bool by_serial = stepping.serial;
  const bool by_capcode = stepping.capcodes;
  record::Code code = record::kOk;
  if (by_serial || by_capcode) {
    code = record::kExhausted;
    std::string field, value;
    bool look_ahead = true;
    for (int n = 0; n <= record::kMaxSteps; ++n) {
      const record::Identity id = record::identity(img);
      const std::string values[2] = {by_serial ? id.serial_no : "", by_capcode ? id.capcodes[0] : ""};
      // An invalid capcode, or one at the ceiling, stays what it is when stepped: it would clash every time.
      if (n > 0 && values[field == kCapcodeField] == value) {
        *why = field_word(field) + " " + value + " taken and does not step";
        break;
      }
      const record::Code c = record::claim(claimer, values[0], values[1], &field);
      if (c != record::kTaken) {
        code = c;
        if (c != record::kOk) *why = record::words(c);
        break;
      }
      value = values[field == kCapcodeField];
      if (s->clashed.empty()) s->clashed = field;
      if (n == record::kMaxSteps) {
        *why = field_word(field) + " " + value + " taken, none free in " + std::to_string(record::kMaxSteps) + " steps";
        break;
      }
      if (step_past) {
        if (!step_past(field, img)) {
          *why = field_word(field) + " " + value + " taken, and no row of the plan is left";
          break;
        }
        s->steps = n + 1;
        continue;
      }
      // The same step as after a good write, so the next pager's identity is what it would have been.
      capcode::Capcodes caps = capcode::decode(img);
      capcode::step_next_pager(img, caps, stepping);
      s->steps = n + 1;
      // A look that found nothing held (PASS rows ahead, say) is not worth another at every step.
      if (look_ahead) {
        const int held = step_past_held(claimer, img, stepping, by_serial, by_capcode, record::kMaxSteps - n - 1);
        look_ahead = held > 0;
        n += held;
        s->steps = n + 1;
      }
    }
  }
  if (code == record::kOk)
    image::make_current(img);
  else
    s->steps = 0;
  // The form's working list follows the document, whichever identity it holds now.
  capcode::capcode_convert();
  const record::Identity after = record::identity(image::current());
  s->new_serial = after.serial_no;
  s->new_capcode = after.capcodes[0];
  return code;
}

namespace {

// Whether the write claims: false when it needs no claim, or the guard is off (o.claim says which).
bool claim_due(const Job& job, Outcome& o) {
  if (job.op != Op::write || job.guard == Guard::none) return false;
  if (record::active() == record::Kind::off) {
    o.claim = Claim::record_off;
  } else if (!record::guard_on(job.guard == Guard::default_on)) {
    o.claim = Claim::guard_off;
  }
  return o.claim == Claim::none;
}

void guard(const Job& job, const Hooks& hooks, const std::string& device, Outcome& o) {
  if (job.unstored && !store_unstored(*job.unstored, &o.claim_reason)) {
    o.claim = Claim::refused;
  } else {
    const std::string me = record::claimer_id(device);
    const record::Code c = claim_identity(me.c_str(), &o.step, &o.claim_reason, hooks.step_past, job.reassign);
    if (c == record::kOk) {
      o.claim = Claim::claimed;
      o.claimer = me;
      // A capcode given back earlier may be handed out again; the row says where it came from.
      long long by = 0;
      if (settings::current.cap_inc == 1 && record::released(o.step.new_capcode, &by) == record::kOk)
        o.note = "capcode " + o.step.new_capcode + " reused (released by row " + std::to_string(by) + ")";
    } else {
      o.claim = Claim::refused;
    }
  }
}

// The line in use before a job comes back when the job ends, however it ends.
struct LineSession {
  link::Line before = link::line();
  ~LineSession() { link::use_line(before); }
};

void note_difference(const Hooks& hooks, Outcome& o) {
  const int at = o.report.verify_at;
  o.differs_at = at;
  o.sent_value = image::data_wri[at];
  o.read_value = o.report.received[at];
  o.differs_field = hooks.field_at(at, (o.sent_value ^ o.read_value) & 0xFF);
  o.difference = difference_text(at, o.differs_field, o.sent_value, o.read_value);
}

void fill_entry(record::Entry& e, const Outcome& o) {
  e.ms = static_cast<int>(o.ms);
  e.result = o.result;
  e.port_fault = o.port_fault;
  e.text = link::shown(o.result) ? link::error_msg[o.result] : "";
  // A stop ended it, not the pager: its result is only where the stop found it.
  if (o.stopped && !o.held) e.text = kInterruptedText;
  const bool good = link::went_through(o.result);
  switch (e.operation) {
    case record::Operation::read:
      if (good) {
        record::take_identity(e);
        e.image_received = record::current_image();
      }
      break;
    case record::Operation::write:
      record::take_identity(e);
      e.image_sent = record::current_image();
      if (good) e.image_received = e.image_sent;
      if (o.differs_at >= 0) {
        if (o.report.verify_read == image::kImageBytes) e.image_received = link::read_back(o.report);
        e.text += ": " + o.difference;
      }
      // A failure once the data had gone out (a slow store, no CR, a verify
      // that differs, a bad checksum) may have left the whole image stored.
      e.maybe_written = !good && o.block_begun;
      break;
    case record::Operation::version:
      if (good) e.version_text = link::version_utf8(o.report);
      break;
    case record::Operation::calibrate:  // calibrate keeps its own rows
    case record::Operation::release:    // the record's own rows, no transfer's
    case record::Operation::retire:
    case record::Operation::audit:      // an audit keeps its own rows, as calibrate does
      break;
  }
}

// A write that found the pager it must not write only read it.
void same_pager_entry(record::Entry& e, const Outcome& o) {
  e.operation = record::Operation::read;
  e.result = link::kReadEnd;
  e.text = kSamePagerRow;
  e.maybe_written = false;
  e.serial_no = o.cradle.serial_no;
  e.capcodes = o.cradle.capcodes;
  e.image_sent.reset();
  e.image_received = link::read_back(o.report);
}

// The pager's serial number and (unless reassigned) capcodes, as read, into the image that goes out:
// everything else is the file's.
void keep_identity(const image::Image& pager, bool capcodes) {
  if (capcodes)
    for (int i = image::kSlotAddr; i < image::kSlotAddr + 24; ++i) image::data_wri[i] = pager[i];
  for (int i : {image::kSerial, image::kSerial + 1}) image::data_wri[i] = pager[i];
  image::data_wri[image::kSharedDigits] = (image::data_wri[image::kSharedDigits] & 0x0F) | (pager[image::kSharedDigits] & 0xF0);
  capcode::capcode_convert();
  capcode::capcode_change();
}

// The pager just read holds an identity the record has on a PASS or maybe_written row; *row is that row.
bool held_by_record(const image::Image& read, record::Entry* row) {
  if (read_back_blank(read)) return false;  // whatever its digits decode to, nobody programmed it
  record::Entry pager;
  read_back_identity(read, pager);
  const std::string serial = settings::current.sn_inc == 1 ? pager.serial_no : "";
  const std::string cap = settings::current.cap_inc == 1 ? pager.capcodes[0] : "";
  // A store that can't be asked is the claim's to refuse, right after this.
  return record::spent_holding(serial, cap, row) == record::kOk;
}

// What the gate is told: the pager as the read-first found it (null without
// one), the identity the write is about to give, and the run.
std::string gate_input(const Job& job, const record::Entry& who, bool read_first, const Outcome& o,
                       const std::string& customer) {
  nlohmann::ordered_json j;
  j["format"] = 1;
  j["station"] = who.station;
  j["port"] = who.port;
  j["claimer"] = o.claimer;
  j["order"] = job.gate.order;
  j["customer"] = customer;
  j["operator"] = job.gate.operator_name;
  if (read_first) {
    j["pager"] = {{"serial_no", o.cradle.serial_no}, {"capcodes", o.cradle.capcodes},
                  {"image", record::hex_image(link::read_back(o.report))}};
  } else {
    j["pager"] = nullptr;
  }
  record::Entry next;
  record::take_identity(next);
  j["identity"] = {{"serial_no", next.serial_no}, {"capcodes", next.capcodes}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Runs the gate with the claim held for its whole deadline; a refusal gives the claim back.
void gate(const Job& job, const Hooks& hooks, const std::string& device, bool read_first, Outcome& o,
          HookResult* r) {
  const record::Entry who = record::start(job.mode, record::Operation::write, device.c_str());
  if (!o.claimer.empty()) record::renew(o.claimer.c_str(), record::kLeaseMs + job.gate.deadline_ms);
  record::Entry next;
  record::take_identity(next);
  const HookEnv env = {{"VANTIRO_STATION", who.station},         {"VANTIRO_PORT", who.port},
                       {"VANTIRO_SERIAL", next.serial_no},       {"VANTIRO_CAPCODE", next.capcodes[0]},
                       {"VANTIRO_ORDER", job.gate.order},        {"VANTIRO_OPERATOR", job.gate.operator_name}};
  const std::string customer = hooks.customer ? hooks.customer() : "";
  *r = run_hook(job.gate.argv, gate_input(job, who, read_first, o, customer), env, job.gate.deadline_ms,
                job.gate.search_path);
  if (r->code == kHookOk) {
    if (!o.claimer.empty()) record::renew(o.claimer.c_str());
    return;
  }
  if (!o.claimer.empty() && o.claim == Claim::claimed) record::release(o.claimer.c_str());
  o.claimer.clear();
  o.claim = Claim::refused;
  o.claim_reason = hook_report(*r, job.gate.deadline_ms, "admit");
  o.admit_refused = true;
}

// A write the gate refused only read the pager: the row keeps the identity it was refused and the hook's words.
void refused_entry(record::Entry& e, const HookResult& r, int deadline_ms, bool read_first, const link::Report& report) {
  e.operation = record::Operation::read;
  e.result = read_first ? link::kReadEnd : link::kNoError;
  e.text = kAdmitRefusedText;
  record::take_identity(e);
  e.image_sent.reset();
  e.image_received.reset();
  if (read_first) e.image_received = link::read_back(report);
  e.maybe_written = false;
  e.run.hook_status = r.code == kHookFailed ? r.status : -1;
  e.run.hook_text = hook_words(r, deadline_ms);
}

record::Operation operation_of(Op op) {
  return op == Op::read ? record::Operation::read : op == Op::write ? record::Operation::write : record::Operation::version;
}

// A reassigned pager's PASS gives its old slot-0 capcode back, naming the row that took its new one. Only
// a stored row can be named: until then the old capcode stays spent, which is safe.
void release_old(const record::Entry& e, Outcome& o) {
  const std::string old = o.cradle.capcodes[0];
  if (old.empty() || old == e.capcodes[0]) return;
  if (o.stored != record::kOk) {
    o.release_failed = "capcode " + old + " not released: the row is not stored yet";
    return;
  }
  long long id = 0;
  const record::Code c = record::release_capcode(old, e.id, kReassignedText, e.run.operator_name, &id);
  if (c == record::kOk) {
    o.released_capcode = old;
    o.release_id = id;
  } else {
    o.release_failed = "capcode " + old + " not released: " + record::words(c);
  }
}

}  // namespace

Outcome run(const Job& job, Hooks& hooks) {
  Outcome o;
  const LineSession session;
  bool holding = false;
  Lease lease("");
  std::string device;
  auto stage = [&](Stage s) {
    if (hooks.stage) hooks.stage(s, o);
  };
  // The claim waits until the pager has answered the connect: a port with
  // no pager (an adapter pulled out) claims nothing. A refused claim stops
  // the write there, before its write preparation.
  bool claim_now = claim_due(job, o);
  const bool gate_due = job.op == Op::write && !job.gate.argv.empty();
  bool refused = false;
  long file_serial = -1;  // a reassign: the file's serial number, which the pager's stands in for
  HookResult gate_result;
  const bool unless = job.op == Op::write && !job.unless_serial.empty() && !job.unless_capcode.empty();
  // A rework asks the record even with the guard off: it writes only a pager the record knows.
  const bool cradle = job.op == Op::write && job.cradle_check && (claim_now || job.rework);
  const bool read_first = unless || cradle;
  // The job's line with the job's hooks in it: a stop waits while a write's data block goes out.
  link::Line line = job.line;
  // The claim is the job's own step between the connect's acknowledge and the write's preparation: a
  // port with no pager (an adapter pulled out) claims nothing, and a refusal sends nothing more, its
  // break with the pauses of any other.
  if (claim_now || gate_due)
    line.connected = [&] {
      if (claim_now) {
        guard(job, hooks, device, o);
        // A work order may refuse what the guard handed out (outside its ranges, past its count).
        if (o.claim == Claim::claimed && hooks.admit)
          if (std::string why; !hooks.admit(o, &why)) {
            record::release(o.claimer.c_str());
            o.claim = Claim::refused;
            o.claim_reason = why;
            o.claimer.clear();
          }
      }
      if (gate_due && o.claim != Claim::refused) gate(job, hooks, device, read_first, o, &gate_result);
      if (claim_now || o.admit_refused) stage(Stage::claimed);
      refused = o.claim == Claim::refused;
      if (!refused) lease = Lease(o.claimer);
      return !refused;
    };
  line.progress = [&](const link::Progress& pr) {
    lease.on_progress(pr);
    if (hooks.progress) hooks.progress(pr);
  };
  if (hooks.stop) line.stop = [&] { return !holding && hooks.stop(); };
  line.block = [&] {
    // Whatever the write's end, its identity may be in a pager once a data
    // byte goes out: nobody may get it again. A spend the store did not
    // commit would leave a claim that lapses while the pager holds the
    // identity, so the block does not begin: the pager is untouched.
    if (!o.claimer.empty()) {
      // The values this write claimed, as the guard stepped them; a claim held from before is the caller's.
      const bool mine = o.claim == Claim::claimed;
      const std::string serial = mine && settings::current.sn_inc == 1 && !job.reassign ? o.step.new_serial : "";
      const std::string capcode = mine && settings::current.cap_inc == 1 ? o.step.new_capcode : "";
      if (const record::Code c = record::spend(o.claimer.c_str(), serial, capcode); c != record::kOk) {
        o.claim = Claim::refused;
        o.claim_reason = "identity not marked used: " + record::words(c);
        refused = true;
        // The store failed just now, so this may fail too: then the claim lapses, as nothing holds it.
        record::release(o.claimer.c_str());
        o.claimer.clear();
        lease = Lease("");
        stage(Stage::claimed);
        return false;
      }
    }
    holding = o.block_begun = true;
    if (hooks.hold) hooks.hold(true);
    return true;
  };
  if (read_first)
    line.same_pager = [&](const image::Image& pager) {
      read_back_identity(pager, o.cradle);
      if (unless && read_back_holds(pager, job.unless_serial, job.unless_capcode)) return true;
      record::Entry row;
      const bool held = cradle && held_by_record(pager, &row);
      if (held) o.holder = row;
      if (!job.rework) return held;
      // A rework writes only a pager the record knows, and keeps the identity it holds.
      if (!held) {
        o.nothing_to_rework = true;
        return true;
      }
      o.rework_of = row.id;
      if (job.reassign) {
        // The file's serial number comes back before its capcodes step, so the file never takes the pager's.
        file_serial = image::digits_value(image::kSerialDigits);
        keep_identity(pager, false);
        return false;  // its capcode is a new pager's: claimed as one, unless the guard is off
      }
      keep_identity(pager, true);
      claim_now = false;  // its identity is the pager's own: nothing to claim
      return false;
    };
  link::use_line(line);
  device = line.device.empty() ? p::com_device(link::port_no()) : line.device;
  auto stop_asked = [&] { return hooks.stop && hooks.stop(); };

  if (o.claim != Claim::none) stage(Stage::claimed);
  if (!claim_now && job.op == Op::write) o.claimer = job.held_claimer;
  lease = Lease(o.claimer);

  stage(Stage::sending);
  // The row's time is the transfer's start, after the sending stage's own work (the board's
  // update may wait for the record's lock): its time plus its ms is when the pager's result came.
  record::Entry e = record::start(job.mode, operation_of(job.op), device.c_str());
  const long long t0 = p::now_ms();
  o.ran = true;
  bool talk = true;  // false: the port could not be opened, nothing to send to
  if (job.open_first) {
    link::com_init();
    o.stopped = stop_asked();
    if (p::serial().fault()) {
      // Nothing to talk to: three connect attempts against a closed port would only wait out their deadlines.
      o.result = link::kNoConnection;
      o.port_fault = true;
      p::trace_note("result 1 !! No connection !!");
      talk = false;
    }
  }
  if (talk) {
    switch (job.op) {
      case Op::read: o.result = link::eeprom_read(); break;
      case Op::write:
        o.result = link::eeprom_write(&o.report);
        holding = false;
        if (hooks.hold) o.held = hooks.hold(false);
        break;
      case Op::version: o.result = link::pager_version(&o.report); break;
    }
    link::com_break();
    if (refused && !o.admit_refused) {
      // No data byte went out (at most the connect, or the write's request when
      // the spend failed): no row, as for any claim refused.
      o.ran = false;
      o.result = link::kNoError;
      p::trace_flush();
      return o;
    }
    if (o.admit_refused) o.result = link::kNoError;
    o.stopped = stop_asked();
    o.port_fault = o.result == link::kNoConnection && p::serial().fault() != nullptr;
    // A stop that came once the block had begun found the write as a held one would: it ran to its end.
    if (o.stopped && o.block_begun) o.held = true;
    o.ms = p::now_ms() - t0;
    // Only a front end that names the fields asks for the difference; the form's row keeps its plain text.
    if (job.op == Op::write && o.result == link::kDataError && o.report.verify_at >= 0 && hooks.field_at)
      note_difference(hooks, o);
    o.same_pager = read_first && o.result == link::kNoError;
    if (o.same_pager) o.rework_of = 0;
  }
  if (job.op == Op::write) {
    // What went out, before a PASS steps the image on for the next pager.
    record::Entry sent;
    record::take_identity(sent);
    o.serial_no = sent.serial_no;
    o.capcode = sent.capcodes[0];
  }
  // A refusal was said at its claim stage; nothing was transferred to end.
  if (!o.admit_refused) stage(Stage::ended);
  p::trace_flush();

  if (job.recorded && record::active() != record::Kind::off) {
    fill_entry(e, o);
    if (o.same_pager) same_pager_entry(e, o);
    e.rework_of = o.rework_of;
    e.note = o.note;
    if (o.admit_refused) refused_entry(e, gate_result, job.gate.deadline_ms, read_first, o.report);
    if (hooks.fill) hooks.fill(e);
    o.pending = e;
    if (!job.store_later) store(job, hooks, o);
  }

  const bool good = link::went_through(o.result);
  // A held stop let the write end as it would have: a PASS steps as any PASS does.
  // A rework's identity is the pager's own, not the file's next one: nothing steps.
  if (job.op == Op::write && job.step && good && (!o.stopped || o.held) && o.rework_of == 0) {
    capcode::step_next_pager();
    o.stepped = true;
  } else if (job.op == Op::write && job.step && good && (!o.stopped || o.held) && file_serial >= 0 &&
             settings::current.cap_inc == 1) {
    // A reassign took the file's next capcode: the file steps past it and keeps its own serial number.
    image::put_digits(image::kSerialDigits, file_serial);
    capcode::capcode_inc();
    capcode::capcode_change();
    o.stepped = true;
  }
  const bool save = job.op == Op::read ? good && !o.stopped : o.stepped;
  // A failed save's reason is the image layer's (image::file_fault), for the front end to say.
  if (save && !job.save_to.empty()) o.save = image::wri_save(job.save_to.c_str()) == 0 ? Save::saved : Save::failed;
  return o;
}

void store(const Job& job, Hooks& hooks, Outcome& o) {
  if (!o.pending) return;
  record::Entry e = std::move(*o.pending);
  o.pending.reset();
  o.stored = record::append(e, o.claimer.empty() ? nullptr : o.claimer.c_str());
  if (o.stored == record::kOk) o.record_id = e.id;
  if (job.unstored) keep_if_lost(*job.unstored, e, o.stored);
  if (job.reassign && o.rework_of != 0 && o.result == link::kWriteEnd) release_old(e, o);
  if (o.stored == record::kSpooled || o.stored == record::kLost) o.record_reason = record::words(o.stored);
  o.claim_ended = !o.claimer.empty() && o.stored == record::kOk && o.result == link::kWriteEnd;
  if (hooks.stored) hooks.stored(e, o);
}

std::string same_pager_text(const Outcome& o) {
  if (o.nothing_to_rework)
    return "pager in the cradle holds serial " + o.cradle.serial_no + ", capcode " + o.cradle.capcodes[0] +
           ", which no row holds: nothing to rework";
  if (!o.holder) return kSamePagerText;
  const record::Entry& h = *o.holder;
  return "pager in the cradle holds serial " + o.cradle.serial_no + ", capcode " + o.cradle.capcodes[0] +
         " from row " + std::to_string(h.id) + " (" + (h.maybe_written ? "maybe written" : "PASS") + ", station " +
         h.station + ", " + record::iso_utc(h.at_ms) + "): swap it, or --rework";
}

int exit_code(const Outcome& o) {
  if (o.admit_refused) return kExitAdmitRefused;
  if (o.claim == Claim::refused) return kExitRecord;
  if (o.stopped) return kExitInterrupted;
  if (o.same_pager) return kExitSamePager;
  if (!link::went_through(o.result)) return link::result_exit(o.result);
  if (o.save == Save::failed) return kExitNotWritten;
  if (o.stored == record::kSpooled || o.stored == record::kLost) return kExitRecord;
  // The pager and its row stand; only the old capcode stays spent, which the operator asked to give back.
  if (!o.release_failed.empty()) return kExitRecord;
  return kExitOk;
}

}  // namespace vantiro::job
