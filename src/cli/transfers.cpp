// transfers.cpp: read, write and version, headless.
//
// A transfer runs exactly as the form runs it (connect, the operation, the
// break), on the real port and clock but with no screen, no sound and a
// keyboard that only ever reports the Esc of an interrupt. Files change only
// after the transfer has ended well and no interrupt has stopped it; the exit code
// of a failed transfer wins over that of a failed save, which wins over a
// record that could not be stored.
//
// The transfer itself is a job (job/job.h): every transfer that began goes
// into the production record, an interrupted one too, with the result it
// ended with. With the guard on, write --step claims the image's identity
// once the pager has answered the connect and writes the identity the claim
// got; a guard whose store can't be reached sends nothing more. An interrupt
// before the data block stops every wait at once. An interrupt that comes once a
// write's data block has begun is held until the transfer ends, and the
// command still exits 130.
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capcode/capcode.h"
#include "capcode/rules.h"
#include "cli/commands.h"
#include "cli/image_json.h"
#include "cli/order_commands.h"
#include "cli/progress.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/checks.h"
#include "job/job.h"
#include "job/live.h"
#include "job/swap.h"
#include "link/transfer.h"
#include "platform/devices.h"
#include "platform/exit_guard.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/serial_ports.h"
#include "platform/serial_trace.h"
#include "platform/text.h"
#include "record/record.h"

namespace vantiro::cli {

namespace p = platform;

namespace {

// The headless hooks: progress on stderr, an interrupt as the stop, the keyboard's hold.
job::Hooks hooks(const job::Job& j, const std::string& port) {
  job::Hooks h;
  h.progress = progress_event;
  h.stop = p::interrupted;
  h.hold = p::hold_interrupts;
  h.field_at = byte_field;
  h.stage = [op = j.op, port](job::Stage s, const job::Outcome& o) {
    switch (s) {
      case job::Stage::claimed:
        if (o.claim == job::Claim::record_off)
          diag("the record is off: no guard against a serial number or capcode programmed twice");
        else if (o.admit_refused)
          diag(o.claim_reason + "; nothing written");
        else if (o.claim == job::Claim::refused)
          diag("record: " + o.claim_reason + "; nothing sent");
        else if (o.step.steps > 0) {
          diag("record: " + record::step_text(o.step));
          // The claim came after the connect: the identity said at the start has moved.
          progress_identity();
        }
        break;
      case job::Stage::sending:
        progress_begin();
        if (op == job::Op::write) progress_identity();
        break;
      case job::Stage::ended:
        // Before the result, so that a gang, which keeps what its worker says after the result as
        // the port's reason, shows the port's own fault (said after it) where there is one.
        if (!o.stopped && link::failed(o.result)) diag(port + ": " + link::failure_text(o.result));
        progress_end(o.result, o.ms);
        if (!o.difference.empty()) diag("verify: " + o.difference);
        if (o.port_fault && p::serial().fault()) port_fault(p::serial().fault());
        break;
    }
  };
  return h;
}

// What a job left to say: the record that was not stored, the save that failed.
void report(const job::Job& j, const job::Outcome& o, bool save_to_existed) {
  if (o.stored == record::kSpooled || o.stored == record::kLost)
    diag("record: " + o.record_reason +
         (o.stored == record::kSpooled ? "; the entry waits in the spool" : "; the entry is not stored"));
  if (o.save == job::Save::failed)
    diag("cannot write " + j.save_to + ": " + save_fault_text() + unchanged_note(save_to_existed));
}

// An order's run (order_end runs its hook), else one of no order, whose hook runs here. The live row
// goes to the run's record, which is the order's own when it names one, as its rows do.
job::Outcome run(const job::Job& j, Setup& s, job::OrderRun* order = nullptr) {
  const std::string& port = s.device;
  job::OrderRun plain = order ? job::OrderRun{} : job::without_order(s.context);
  job::Hooks h = hooks(j, port);
  job::attach(order ? *order : plain, h);
  h.stored = [then = h.stored](const record::Entry& e, const job::Outcome& o) {
    if (then) then(e, o);
    if (o.stored == record::kOk || o.stored == record::kSpooled) progress_row(e);
  };
  const bool existed = !j.save_to.empty() && file_exists(j.save_to);
  const job::OrderRun& as_run = order ? *order : plain;
  if (!s.live) s.live = std::make_shared<job::LiveWriters>();
  const job::LiveRow live(j, h, s.live->writer(as_run.context.record, image::file_name),
                          order ? order->order.name : "", as_run.operator_name);
  const job::Outcome o = job::run(j, h);
  if (o.ran) report(j, o, existed);
  if (!order)
    if (const std::string said = job::after(plain, o); !said.empty()) diag(said);
  return o;
}

nlohmann::ordered_json result_json(const char* command, const job::Outcome& t, const std::string& port) {
  nlohmann::ordered_json j;
  j["format"] = 1;
  j["command"] = command;
  j["result"] = t.result;
  j["ok"] = link::went_through(t.result);
  j["text"] = link::result_text(t.result);
  j["port"] = port;
  j["ms"] = t.ms;
  if (t.stopped) j["interrupted"] = true;
  return j;
}

std::string image_hex() { return platform::hex_text(image::data_wri, image::kImageBytes); }

// The command's own ending: the outcome's exit code, and with --json its object on stdout. A trace
// that lost lines is an output not written (exit 3), unless the transfer's code says more; the
// transfer's result stands in the JSON and the record all the same.
int finish(const TransferOptions& o, const char* command, const job::Outcome& t, const Setup& s,
           nlohmann::ordered_json extra = {}) {
  const std::string& port = s.device;
  const std::string& trace = s.trace;
  if (o.json) {
    nlohmann::ordered_json j = result_json(command, t, port);
    if (extra.is_object())
      for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    std::fputs(json_line(j).c_str(), stdout);
  }
  int code = job::exit_code(t);
  p::trace_flush();
  if (const char* why = p::trace_fault(); !trace.empty() && *why) {
    diag("cannot write the trace " + trace + ": " + why + "; lines are missing from it");
    if (code == kExitOk || code == kExitRecord) code = kExitNotWritten;
  }
  return code;
}

// A write's ending names what it wrote, so a log of runs says which pager got which identity:
// "PASS serial 00503 capcode 1234583 (row 44)", and the same keys in the JSON object.
void say_written(const job::Outcome& t, nlohmann::ordered_json* extra) {
  if (!t.ran || (t.stopped && !t.held) || t.same_pager) return;
  const bool pass = link::went_through(t.result);
  using nlohmann::ordered_json;
  const auto or_none = [](const std::string& v) { return v.empty() ? ordered_json(nullptr) : ordered_json(v); };
  (*extra)["serial_no"] = or_none(t.serial_no);
  (*extra)["capcode"] = or_none(t.capcode);
  (*extra)["row"] = t.stored == record::kOk ? ordered_json(t.record_id) : ordered_json(nullptr);
  std::string where;
  if (t.stored == record::kOk) where = " (row " + std::to_string(t.record_id) + ")";
  else if (t.stored == record::kSpooled) where = " (waits in the spool)";
  else if (t.stored == record::kLost) where = " (not in the record)";
  progress_written(std::string(pass ? "PASS" : t.port_fault ? "port fault" : "FAIL") + " serial " + (t.serial_no.empty() ? "-" : t.serial_no) +
                   " capcode " + (t.capcode.empty() ? "-" : t.capcode) + where);
}

// The gate of a stepping write: this station's command for the order's admit hook, else
// VANTIRO_HOOK_ADMIT. One it has no command for, or that does not parse, is refused outright:
// a gate that was meant to run must never be skipped.
bool admit_gate(const job::OrderRun& order, bool plain, const platform::Context& context, job::Gate* gate) {
  gate->order = plain ? "" : order.order.name;
  gate->operator_name = plain ? job::without_order(context).operator_name : order.operator_name;
  gate->search_path = context.path;
  if (!plain && !order.order.hook_admit.empty()) {
    gate->deadline_ms = order.order.admit_deadline * 1000;
    if (std::string why; !job::station_hook(order.order.hook_admit, &gate->argv, &why)) {
      diag("admit: " + why + "; nothing sent");
      return false;
    }
    return true;
  }
  if (context.hook_admit.empty()) return true;
  if (job::parse_hook(context.hook_admit, &gate->argv)) return true;
  diag("VANTIRO_HOOK_ADMIT: not a command (a JSON array of strings, or words); nothing sent");
  return false;
}

job::Job headless_job(job::Op op, const link::Line& line) {
  job::Job j;
  j.op = op;
  j.line = line;
  j.mode = record::Mode::command;
  j.open_first = true;
  return j;
}

}  // namespace

int read_command(const TransferOptions& o, Setup& s) {
  image::reset();
  job::Job j = headless_job(job::Op::read, s.line);
  if (o.output != "-") j.save_to = o.output;
  const job::Outcome t = run(j, s);
  // As the form's read does: the letters follow the pager, so a later --step steps its capcodes as the form would.
  if (link::went_through(t.result) && !t.stopped) {
    capcode::capcode_convert();
    capcode::rule_derive(settings::current.rules);
    if (image::fileini_save() != 0)
      diag("cannot store the rule letters in " + std::string(image::file_name) + ".ini: " + save_fault_text());
  }
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  if (link::went_through(t.result) && !t.stopped && o.output == "-") {
    if (o.json) {
      extra["image"] = image_hex();
    } else {
      char text[512];
      const int n = image::wri_text(text, sizeof text);
      std::fwrite(text, 1, static_cast<size_t>(n), stdout);
    }
  }
  return finish(o, "read", t, s, extra);
}

namespace {

// What a write of the image file would change in the pager, read over the same
// line and recorded as the read it is; nothing is written.
int dry_run(const TransferOptions& o, const link::Line& line, Setup& s) {
  Image want{};
  for (int i = 0; i < image::kImageBytes; ++i) want[i] = image::data_wri[i];
  want[image::kUserMsgCode] &= 0x3F;  // as every write sends it
  const job::Outcome t = run(headless_job(job::Op::read, line), s);
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  const bool read = link::went_through(t.result) && !t.stopped;
  std::vector<FieldChange> d;
  if (read) {
    Image pager{};
    for (int i = 0; i < image::kImageBytes; ++i) pager[i] = image::data_wri[i];
    d = image_diff(pager, want);
    if (o.json) extra["diff"] = diff_json(d);
    else
      for (const FieldChange& c : d) std::fputs((diff_line(c) + "\n").c_str(), stdout);
  }
  const int code = finish(o, "write", t, s, extra);
  return code == kExitOk && !d.empty() ? kExitDiffer : code;
}

}  // namespace

namespace {

// One pager of a write: the job run, its reports, the command's exit code.
int write_one(const TransferOptions& o, Setup& s, const job::Job& j, job::OrderRun& order,
              nlohmann::ordered_json extra) {
  // A worker's row the record lost goes to its gang, which keeps that port's next write back until it is stored.
  job::Job one = j;
  job::Unstored lost;
  one.unstored = &lost;
  const job::Outcome t = run(one, s, o.order.empty() ? nullptr : &order);
  for (const record::Entry& e : lost.entries) progress_unstored(e);
  if (t.same_pager) diag(job::same_pager_text(t));
  say_written(t, &extra);
  if (!t.released_capcode.empty()) {
    extra["released"] = {{"capcode", t.released_capcode}, {"row", t.release_id}};
    notice("capcode " + t.released_capcode + " released (row " + std::to_string(t.release_id) + "): " +
           job::kReassignedText);
  }
  if (!t.release_failed.empty()) diag(t.release_failed);
  if (!o.order.empty()) return order_end(order, t, finish(o, "write", t, s, extra));
  if (!t.ran) return job::exit_code(t);
  if (t.stepped && o.factory) progress_stepped();
  if (t.admit_refused) extra["refused"] = t.claim_reason;
  if (t.held) notice("interrupted while the pager was being written, so the write was finished");
  if (t.differs_at >= 0)
    extra["difference"] = {{"byte", t.differs_at}, {"field", t.differs_field}, {"sent", t.sent_value & 0xFF},
                           {"read", t.read_value}};
  return finish(o, "write", t, s, extra);
}

}  // namespace

int write_command(const TransferOptions& o, Setup& s) {
  if (o.step && o.file == "-") {
    diag("write --step saves FILE back: give a file, not - (standard input)");
    return kExitUsage;
  }
  std::string why;
  if (o.order.empty() && o.file.empty()) {
    diag("write: FILE is required (see vantiro write --help)");
    return kExitUsage;
  }
  if (o.order.empty() && !load_image_file(o.file, &why)) {
    diag(why);
    return kExitUsage;
  }
  link::Line line = s.line;
  job::OrderRun order;
  if (!o.order.empty()) {
    if (const int rc = order_begin(o, s, &order); rc >= 0) {
      // The port's tile says the order stopped it, rather than keep the last pager's state for ever.
      if (rc == kExitOrderComplete)
        job::live_stopped(order.context.record.c_str(), image::file_name, s.device, order.order.name,
                          order.operator_name, job::ended_text(order));
      return rc;
    }
    line.delay = settings::current.delay_second;
  }
  // A step that steps nothing would write one identity into every pager, and the guard would have nothing
  // to guard; an order's own settings are what count for its run.
  if (o.step && !o.dry_run && !job::steps_something()) {
    diag("write --step: nothing to step: " + job::nothing_to_step(o.order));
    return kExitUsage;
  }
  // A new capcode given without the guard could be another pager's, and the old one's release needs the record.
  if (o.reassign && !o.dry_run && !record::guard_on(true)) {
    diag(std::string("write --reassign: gives a new capcode, so it needs the record and its guard (") +
         (record::active() == record::Kind::off ? "the record is off" : "VANTIRO_GUARD is off") + "); nothing sent");
    return kExitUsage;
  }
  if (o.reassign && settings::current.cap_inc != 1) {
    diag("write --reassign: the capcodes do not step ($I 0" + std::string(o.order.empty() ? "" : " in the order") +
         "), so there is no next capcode to give");
    return kExitUsage;
  }
  // A plan's rows each bind a serial number and capcodes to a customer: a pager keeping its own serial takes none.
  if (o.reassign && !order.plan.empty()) {
    diag("write --reassign: order " + order.order.name + " hands out its plan's rows, and a reworked pager keeps "
         "its serial number; rework it under an order without a plan");
    return kExitUsage;
  }
  capcode::capcode_convert();
  if (o.dry_run) return dry_run(o, line, s);
  if (o.step) {
    // An order steps by its own letters, chosen when it was made: only a plain run's file can be stale.
    if (o.order.empty())
      if (const std::string differ = job::rules_differ(); !differ.empty()) notice(differ);
  }
  // A plain write may rework a pager that passed before; it says so, and refuses when asked to.
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  if (!o.step) {
    record::Entry held;
    std::string why;
    const record::Code c = job::duplicate_of(&held, &why);
    if (c == record::kOk) {
      extra["duplicate_of"] = held.id;
      const std::string text = job::duplicate_text(held);
      if (o.refuse_duplicates) diag(text + "; nothing sent");
      else notice(text);
    } else if (c == record::kUnreachable) {
      diag("record: " + why + "; cannot check for a duplicate" +
           (o.refuse_duplicates ? ", nothing sent" : ""));
    }
    if (o.refuse_duplicates && (c == record::kOk || c == record::kUnreachable)) {
      if (o.json) {
        nlohmann::ordered_json j = result_json("write", job::Outcome{}, s.device);
        j["refused"] = true;
        for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
        std::fputs(json_line(j).c_str(), stdout);
      }
      return kExitRecord;
    }
  }
  job::Job j = headless_job(job::Op::write, line);
  if (o.factory) j.mode = record::Mode::factory;
  if (!o.unless_same.empty()) {
    const size_t colon = o.unless_same.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == o.unless_same.size()) {
      diag("--unless-same " + o.unless_same + ": not SERIAL:CAPCODE, e.g. 54321:0004242");
      return kExitUsage;
    }
    j.unless_serial = o.unless_same.substr(0, colon);
    j.unless_capcode = o.unless_same.substr(colon + 1);
  }
  if (o.step) {
    j.guard = job::Guard::default_on;
    j.cradle_check = true;
    j.rework = o.rework;
    j.reassign = o.reassign;
    j.step = o.order.empty();  // an order's image is never saved: it keeps its SHA-256
    // A gang's workers share one master image: the gang saves it from their stepped lines, the furthest
    // on, since the last worker to end is not the one whose pager passed with the highest identity.
    if (o.order.empty() && !o.factory) j.save_to = o.file;
    if (!admit_gate(order, o.order.empty(), s.context, &j.gate)) return kExitUsage;
  }
  for (bool first = true;; first = false) {
    if (!first || o.after_swap) {
      // Before the wait, so a loop whose order has ended says so at once.
      if (!first && !o.order.empty())
        if (const int rc = order_next(&order); rc >= 0) return rc;
      notice("waiting for the next pager");
      if (!job::wait_for_swap(line, p::interrupted)) return kExitInterrupted;
      // Other ports may have moved the image on while this one waited: the claim starts from the file as it
      // is now, and an order's from its own image and newest PASS.
      if (!o.order.empty()) {
        if (const int rc = order_next(&order); rc >= 0) return rc;
      } else if (!load_image_file(o.file, &why)) {
        diag(why);
        return kExitUsage;
      }
      capcode::capcode_convert();
    }
    const int code = write_one(o, s, j, order, extra);
    // A PASS, a FAIL or the pager left alone: the next pager comes once this one is swapped. The rest
    // (the order's end, an interrupt, a record or a file that failed) end the loop.
    const bool next = code == kExitOk || code == kExitSamePager || (code > kExitTransfer && code < kExitNoWorker);
    if (!o.loop || !next) return code;
    extra = nlohmann::ordered_json::object();
  }
}

int version_command(const TransferOptions& o, Setup& s) {
  const job::Outcome t = run(headless_job(job::Op::version, s.line), s);
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  if (link::went_through(t.result) && !t.stopped) {
    const std::string text = link::version_utf8(t.report);
    if (o.json) extra["version"] = text;
    else std::fputs((text + "\n").c_str(), stdout);
  }
  return finish(o, "version", t, s, extra);
}

}  // namespace vantiro::cli
