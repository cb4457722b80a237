// order_run.cpp: the checks before each pager of an order, its admission of
// the claimed identity, the row's columns and the hook after it.
//
// The image is read once per pager and hashed from the same bytes it is
// loaded from, so a file replaced between the check and the load cannot slip
// through. An order's image is never saved back: the identity each pager gets
// is the guard's, stepped past what the record holds, so the file keeps the
// SHA-256 the order was made with.
#include "job/order_run.h"
#include "job/signing.h"

#include "job/exit_codes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "capcode/capcode.h"
#include "capcode/increments.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/hook.h"
#include "job/operator.h"
#include "job/plan.h"
#include "platform/devices.h"
#include "platform/links.h"
#include "platform/text.h"
#include "platform/whole_file.h"
#include "record/orders.h"

namespace vantiro::job {

namespace p = platform;

namespace {

constexpr size_t kMaxImageBytes = 64 * 1024;  // an image file is eight short lines

// Marks: the pager's start, then the first event of each later phase, then the end.
enum Mark : int { kStart = 0, kPrepare, kData, kStore, kVerify, kEnd };

// The image file's bytes, a regular file only, through no other user's link; false with *why.
bool read_image(const std::string& path, std::string* bytes, std::string* why) {
  platform::FileRules rules;
  rules.max = kMaxImageBytes;
  rules.trusted_links = true;
  platform::WholeFault fault = platform::WholeFault::none;
  if (platform::read_whole_file(path, rules, bytes, &fault, why)) return true;
  if (fault == platform::WholeFault::too_large) *why = path + ": not an image file (too large)";
  return false;
}

void apply_settings(const OrderSettings& s) {
  settings::current.delay_second = s.delay;
  for (size_t k = 0; k < 6 && k < s.rules.size(); ++k) settings::current.rules[k] = static_cast<unsigned char>(s.rules[k]);
  settings::current.sn_inc = s.step_serial ? 1 : 0;
  settings::current.cap_inc = s.step_capcodes ? 1 : 0;
}

// true while the PASS rows and the pagers other stations have in flight ahead
// stay under the goal; else false with *why the run's end. Only PASS rows count
// as done: when the pagers in flight fill the rest the run stops, saying so, and
// a station whose pager then fails goes on with its own claim.
bool under_goal(OrderRun& run, int done, int ahead, std::string* why) {
  const long long g = goal(run.order);
  if (done < g && done + ahead < g) return true;
  run.range_end = true;
  run.done = done;
  run.in_flight = done < g ? ahead : 0;
  *why = ended_text(run);
  return false;
}

bool refuse(std::string* why, std::string text) {
  *why = std::move(text);
  return false;
}

// Whether plan row k is free: no spent row of the order used it, and no spent row holds its identity.
bool row_free(OrderRun& run, size_t k) {
  const record::PlanRow& r = run.plan[k];
  if (run.plan_used.count(r.row)) return false;
  record::Entry held;
  return record::spent_holding(r.serial_no, r.capcodes[0], &held) == record::kNotFound;
}

// The plan's next free row from k on into img; false when none is left.
bool take_row(OrderRun& run, size_t k, image::Image& img) {
  for (; k < run.plan.size(); ++k) {
    if (!row_free(run, k)) continue;
    run.plan_at = k;
    // A row moved past leaves nothing of itself: its empty cells keep the image's capcodes. The
    // serial number stays as the guard has stepped it.
    const long serial = image::digits_value(img, image::kSerialDigits);
    img = run.plan_base;
    image::put_digits(img, image::kSerialDigits, serial);
    apply_row(run.plan[k], img);
    return true;
  }
  run.plan_end = run.range_end = true;
  return false;
}

// The guard's clash on a plan: a serial number the order steps moves on by
// itself; any other clash is the row's, in flight on another station.
bool step_past(OrderRun& run, const std::string& field, image::Image& img) {
  if (field == "serial_no" && run.plan[run.plan_at].serial_no.empty()) {
    capcode::serial_no_inc(img);
    return true;
  }
  return take_row(run, run.plan_at + 1, img);
}

// The claimed identity may be written; false with *why when it may not.
bool admit(OrderRun& run, const Outcome& o, std::string* why) {
  const Order& ord = run.order;
  int done = 0;
  if (record::order_passes(ord.name, &done) != record::kOk)
    return refuse(why, "order " + ord.name + ": " + record::reason());
  run.done = done;
  if (o.rework_of != 0) {
    // A reassign keeps a made pager's serial number and is no new unit: only its new capcode is the order's.
    Order caps = ord;
    caps.serials = Range{};
    if (in_range(caps, "", o.step.new_capcode)) return true;
    if (ord.capcodes.set() && std::atoll(o.step.new_capcode.c_str()) > ord.capcodes.last) {
      run.end = End::capcodes_used_up;
      run.range_end = true;
    }
    return refuse(why, "order " + ord.name + ": capcode " + o.step.new_capcode + " outside its range");
  }
  if (!in_range(ord, o.step.new_serial, o.step.new_capcode)) {
    // Stepped past a range's end: nothing free is left in it. Below its start is a wrong image, not an end.
    auto past = [](const Range& r, const std::string& v) {
      return r.set() && !v.empty() && v.size() <= 10 && std::atoll(v.c_str()) > r.last;
    };
    if (past(ord.serials, o.step.new_serial)) run.end = End::serials_used_up;
    else if (past(ord.capcodes, o.step.new_capcode)) run.end = End::capcodes_used_up;
    run.range_end = run.end != End::none;
    return refuse(why, "order " + ord.name + ": serial " + o.step.new_serial + ", capcode " + o.step.new_capcode +
                           " outside its ranges");
  }
  int ahead = 0;
  if (!run.plan.empty()) {
    // The guard claimed the plan row's identity, or what it moved past to; anything else is no row of the plan.
    const record::PlanRow& row = run.plan[run.plan_at];
    if (o.step.new_capcode != row.capcodes[0] || (!row.serial_no.empty() && o.step.new_serial != row.serial_no))
      return refuse(why, "order " + ord.name + ": capcode " + o.step.new_capcode + " is not plan row " +
                             std::to_string(row.row) + "'s");
    if (record::plan_claims_before(ord.name, row.row, o.claimer, &ahead) != record::kOk)
      return refuse(why, "order " + ord.name + ": " + record::reason());
    return under_goal(run, done, ahead, why);
  }
  // Pagers other stations are writing ahead of this one count as done: of
  // two stations at the last pager, the one whose identity comes later stops.
  const bool by_serial = ord.serials.set() || !ord.capcodes.set();
  const std::string kind = by_serial ? "serial_no" : "capcode";
  const std::string first = by_serial && ord.serials.set() ? platform::five_digits(ord.serials.first) : "0";
  const std::string mine = by_serial ? o.step.new_serial : o.step.new_capcode;
  if (record::claims_before(kind, first, mine, o.claimer, &ahead) != record::kOk)
    return refuse(why, "order " + ord.name + ": " + record::reason());
  return under_goal(run, done, ahead, why);
}

void mark(OrderRun& run, int m) {
  if (run.marks[m] < 0) run.marks[m] = p::now_ms();
}

void fill(const OrderRun& run, record::Entry& e) {
  e.run.order = run.order.name;
  e.run.operator_name = run.operator_name;
  e.run.job_sha256 = run.order.image_sha256;  // "" without an order: no job was fixed
  if (!run.plan.empty()) {
    e.run.customer = run.plan[run.plan_at].customer;
    e.run.plan_row = run.plan[run.plan_at].row;
  }
  // A phase lasts from its mark to the next phase's mark that came, or to the end.
  for (int k = 0; k < record::kPhases; ++k) {
    if (run.marks[k] < 0) continue;
    long long until = run.marks[kEnd];
    for (int n = k + 1; n < kEnd; ++n)
      if (run.marks[n] >= 0) {
        until = run.marks[n];
        break;
      }
    if (until >= run.marks[k]) e.run.phase_ms[k] = static_cast<int>(until - run.marks[k]);
  }
}

}  // namespace

RunCode open_run(const std::string& name, int delay_given, const platform::Context& context, OrderRun* run,
                 std::string* why) {
  run->context = context;
  Order file;
  std::string detail;
  if (load(name, &file, &detail) != kOrderOk) {
    *why = detail.empty() ? file_of(name) + ": " + order_text[kOrderMissing] : detail;
    return kRunOrder;
  }
  if (!file.record.empty()) {
    run->context.record = file.record;
    record::open_target(file.record.c_str(), image::file_name);
  }
  if (record::active() == record::Kind::off) {
    *why = "order " + name + ": needs the record, and it is off (VANTIRO_RECORD=off)";
    return kRunRecord;
  }
  record::OrderRow row;
  const record::Code c = record::find_order(name, &row);
  if (c == record::kNotFound) {
    *why = "order " + name + ": not in the record";
    return kRunOrder;
  }
  if (c != record::kOk) {
    *why = "record: " + record::reason();
    return kRunRecord;
  }
  // The record's registration counts: `order edit` changes it for every station at once.
  if (from_json(row.json, &run->order, &detail) != kOrderOk) {
    *why = "record: order " + name + ": " + detail;
    return kRunOrder;
  }
  // What the record says of a locked order counts only under a signature this station trusts.
  if (check(run->order, why) != kTrustOk) return kRunUntrusted;
  run->closed = row.closed || run->order.closed;
  if (run->order.locked && delay_given >= 0 && delay_given != run->order.settings.delay) {
    *why = "order " + name + " is locked: its pacing is " + std::to_string(run->order.settings.delay) + " ms, not -d " +
           std::to_string(delay_given);
    return kRunLocked;
  }
  apply_settings(run->order.settings);
  if (!run->order.locked && delay_given >= 0) settings::current.delay_second = delay_given;
  if (run->order.plan.set()) {
    if (record::plan_rows(name, &run->plan) != record::kOk) {
      *why = "record: " + record::reason();
      return kRunRecord;
    }
    if (run->plan.empty()) {
      *why = "order " + name + ": its plan is not in the record";
      return kRunOrder;
    }
    // The claim of the slot-0 capcode is the claim of the row; a plan's serial numbers are claimed as well.
    settings::current.cap_inc = 1;
    if (std::any_of(run->plan.begin(), run->plan.end(), [](const record::PlanRow& r) { return !r.serial_no.empty(); }))
      settings::current.sn_inc = 1;
  }
  run->operator_name = operator_name(context.operator_name);
  return kRunGo;
}

RunCode next_pager(OrderRun& run, std::string* why) {
  record::OrderRow row;
  // A pager a stopped station left in its data block becomes a row first, so the count sees every one.
  if (record::settle() != record::kOk || record::find_order(run.order.name, &row) != record::kOk ||
      record::order_passes(run.order.name, &run.done) != record::kOk) {
    *why = "record: " + record::reason();
    return kRunRecord;
  }
  if (row.closed) {
    run.closed = true;
    return kRunClosed;
  }
  if (run.done >= goal(run.order)) return kRunComplete;
  std::string bytes;
  if (!read_image(run.order.image_path, &bytes, why)) return kRunImage;
  std::string hex;
  if (!sha256_hex(bytes, &hex, why)) return kRunImage;
  if (hex != run.order.image_sha256) {
    *why = run.order.image_path + ": " + order_text[kOrderImageChanged];
    return kRunImage;
  }
  std::FILE* in = fmemopen(bytes.data(), bytes.size(), "r");
  if (!in) {
    *why = run.order.image_path + ": " + std::strerror(errno);
    return kRunImage;
  }
  image::reset();
  image::wri_read(in);
  std::fclose(in);
  // The next identity follows the order's newest PASS as a good write's step
  // does, so the guard starts there rather than stepping past every pager made.
  // A row of this very image gives all it sent; one of an image the order had
  // before `order edit --image` gives only the identity, its slots and serial
  // number, and the rest is the new file's.
  record::Entry last;
  if (record::last_order_pass(run.order.name, &last) == record::kOk && last.image_sent) {
    const record::Image& sent = *last.image_sent;
    auto take_serial = [&] {
      for (const image::Nibble& n : image::kSerialDigits) {
        const int mask = 0x0F << n.shift;
        image::data_wri[n.byte] = (image::data_wri[n.byte] & ~mask) | (sent[n.byte] & mask);
      }
    };
    if (!run.plan.empty()) {
      // A plan gives the capcodes; only a serial number the plan leaves to the order follows its newest PASS.
      if (settings::current.sn_inc == 1) {
        take_serial();
        capcode::serial_no_inc();
      }
    } else {
      if (last.run.job_sha256 == run.order.image_sha256) {
        for (int i = 0; i < image::kImageBytes; ++i) image::data_wri[i] = sent[i];
      } else {
        for (int i = image::kSlotAddr; i < image::kTurnonMsg; ++i) image::data_wri[i] = sent[i];
        take_serial();
      }
      capcode::capcode_convert();
      capcode::step_next_pager();
    }
  } else if (run.plan.empty()) {
    // The order's first pager gets FIRST of each range it has, whatever the image holds.
    if (run.order.serials.set()) image::put_digits(image::kSerialDigits, static_cast<long>(run.order.serials.first));
    if (run.order.capcodes.set()) {
      capcode::capcode_convert();
      capcode::capcode[0] = static_cast<int32_t>(run.order.capcodes.first);
      capcode::capcode_change();
    }
  }
  if (!run.plan.empty()) {
    if (check_plan(run.order, why) != kOrderOk) return kRunImage;
    if (record::plan_used(run.order.name, &run.plan_used) != record::kOk) {
      *why = "record: " + record::reason();
      return kRunRecord;
    }
    run.plan_base = image::current();
    image::Image img = run.plan_base;
    if (!take_row(run, 0, img)) return kRunComplete;
    image::make_current(img);
  }
  return kRunGo;
}

OrderRun without_order(const platform::Context& context) {
  OrderRun run;
  run.context = context;
  run.operator_name = operator_name(context.operator_name);
  return run;
}

void attach(OrderRun& run, Hooks& hooks) {
  for (long long& m : run.marks) m = -1;
  run.row.reset();
  run.range_end = false;
  run.end = End::none;
  run.in_flight = 0;
  if (!run.order.name.empty()) hooks.admit = [&run](const Outcome& o, std::string* why) { return admit(run, o, why); };
  if (!run.plan.empty()) {
    hooks.step_past = [&run](const std::string& field, image::Image& img) { return step_past(run, field, img); };
  } else if (!run.order.name.empty()) {
    // Each range is handed out in order: a clash steps only the field that clashed, so the other loses nothing.
    hooks.step_past = [](const std::string& field, image::Image& img) {
      if (field == "serial_no") {
        capcode::serial_no_inc(img);
      } else {
        capcode::Capcodes caps = capcode::decode(img);
        capcode::capcode_inc(img, caps, capcode::stepping().letters);
        capcode::encode(img, caps);
      }
      return true;
    };
  }
  hooks.fill = [&run](record::Entry& e) { fill(run, e); };
  hooks.customer = [&run] { return run.plan.empty() ? std::string() : run.plan[run.plan_at].customer; };
  hooks.stored = [&run](const record::Entry& e, const Outcome& o) {
    if (o.stored == record::kOk) run.row = e;
  };
  auto progress = hooks.progress;
  hooks.progress = [&run, progress](const link::Progress& pr) {
    switch (pr.phase) {
      case link::Phase::sending: mark(run, pr.done > 0 ? kData : kPrepare); break;
      case link::Phase::storing: mark(run, kStore); break;
      case link::Phase::verifying: mark(run, kVerify); break;
      default: break;
    }
    if (progress) progress(pr);
  };
  auto stage = hooks.stage;
  hooks.stage = [&run, stage](Stage s, const Outcome& o) {
    if (s == Stage::sending) mark(run, kStart);
    if (s == Stage::ended) mark(run, kEnd);
    if (stage) stage(s, o);
  };
}

std::string after(OrderRun& run, const Outcome& o) {
  if (!run.row || !o.ran) return "";
  const record::Entry& e = *run.row;
  if (e.operation != record::Operation::write) return "";
  std::vector<std::string> argv;
  std::string why;
  if (!hook_for(run.order.hook_pass, run.order.hook_fail, run.context, e, &argv, &why)) {
    // A hook the order names but this station cannot run is kept in the row as well as said.
    if (e.id > 0) record::set_hook(e.id, -1, why);
    return why;
  }
  if (argv.empty()) return "";
  return hook_report(run_row_hook(argv, e, kHookDeadlineMs, run.context.path));
}

std::string end_text(const Order& o, End end, long long done, long long in_flight) {
  const std::string of = std::to_string(done) + " of " + std::to_string(goal(o));
  switch (end) {
    case End::none: return "";
    case End::complete: return "order " + o.name + " complete: " + of;
    case End::closed: return "order " + o.name + " closed: " + of;
    case End::serials_used_up: return "order " + o.name + ": serial range " + range_text(o.serials, true) + " used up at " + of;
    case End::capcodes_used_up:
      return "order " + o.name + ": capcode range " + range_text(o.capcodes, false) + " used up at " + of;
    case End::plan_used_up: return "order " + o.name + ": plan used up at " + of;
    case End::in_flight:
      return "order " + o.name + ": " + of + " done, " + std::to_string(in_flight) + " in flight on other stations";
  }
  return "";
}

std::string ended_text(const OrderRun& run) {
  End end = run.end;
  if (run.closed) end = End::closed;
  else if (run.plan_end) end = End::plan_used_up;
  else if (end == End::none) end = run.in_flight > 0 ? End::in_flight : End::complete;
  return end_text(run.order, end, run.done, run.in_flight);
}

RunCode begin_run(const std::string& name, int delay_given, const platform::Context& context, OrderRun* run,
                  std::string* why) {
  RunCode c = open_run(name, delay_given, context, run, why);
  if (c == kRunGo) c = next_pager(*run, why);
  if (c == kRunComplete || c == kRunClosed) *why = ended_text(*run);
  return c;
}

int run_exit(RunCode c) {
  switch (c) {
    case kRunGo: return kExitOk;
    case kRunComplete:
    case kRunClosed: return kExitOrderComplete;
    case kRunRecord: return kExitRecord;
    case kRunUntrusted: return kExitUntrusted;
    default: return kExitUsage;
  }
}

}  // namespace vantiro::job
