// audit.cpp: one pager read and compared with the record, port by port.
//
// The outcome comes from the record in this order: a retired serial number,
// a serial number that more than one new unit's PASS holds, then the newest
// row whose identity the pager holds (a PASS matches or differs; a
// maybe-written row whose image the pager holds is settled), else unknown.
#include "cli/audit.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/calibrate.h"
#include "cli/commands.h"
#include "cli/image_json.h"
#include "cli/progress.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "job/job.h"
#include "job/operator.h"
#include "job/swap.h"
#include "link/transfer.h"
#include "platform/devices.h"
#include "platform/real_backends.h"
#include "platform/text.h"
#include "record/ledger.h"

namespace vantiro::cli {

namespace {

using nlohmann::ordered_json;
namespace r = record;

struct AuditOptions {
  // Left empty, audit puts one empty spec in its place, which port_of turns into the port of the
  // settings.
  std::vector<std::string> ports;
  bool loop = false;
  bool json = false;
};

// The defaults describe a pager that could not be read: audit_one returns early with only text
// set, and say and the counts go by kind staying -1.
struct Found {
  int kind = -1;             // record::Audit, -1: the pager could not be read
  std::string text;          // the outcome line, as the audit row keeps it
  long long row = 0;         // the row it names
  long long audit_row = 0;   // the audit row stored, 0 none
  // Set once the read went through, so a pager whose record lookup then failed still has both,
  // though kind is -1.
  std::string serial, capcode;
};

// Joins row numbers for a sentence: 12, 15 and 19 give "12, 15 and 19", two give "12 and 15", one
// stands alone.
std::string ids_text(const std::vector<long long>& ids) {
  std::string s;
  for (size_t i = 0; i < ids.size(); ++i)
    s += (i == 0 ? "" : i + 1 == ids.size() ? " and " : ", ") + std::to_string(ids[i]);
  return s;
}

// A copy of the shared image::data_wri, low byte of each cell, so the result no longer depends on
// a buffer that the next read fills again.
r::Image pager_image() {
  r::Image img{};
  for (int i = 0; i < image::kImageBytes; ++i) img[i] = static_cast<uint8_t>(image::data_wri[i] & 0xFF);
  return img;
}

// "capcode[2] 1234569, record 1234570; serial_no 00502, record 00501": each field the pager holds otherwise.
std::string differences(const r::Image& pager, const r::Image& recorded) {
  // The record's image goes first, so a change's "from" is the record's value and its "to" the
  // pager's; swapping the two would reverse the message.
  Image a{}, b{};
  std::copy(recorded.begin(), recorded.end(), a.begin());
  std::copy(pager.begin(), pager.end(), b.begin());
  std::string s;
  for (const FieldChange& c : image_diff(a, b))
    s += (s.empty() ? "" : "; ") + c.field + " " + c.to + ", record " + c.from;
  return s;
}

// The outcome of a pager read into image::data_wri.
int judge(const r::AuditFacts& f, const r::Image& pager, Found* out) {
  // Fills kind, row and text together; the kind also picks the fixed words that rest is appended
  // to, so rest carries only the row number or the details.
  auto say = [&](r::Audit k, long long row, const std::string& rest) {
    out->kind = static_cast<int>(k);
    out->row = row;
    out->text = r::audit_words[static_cast<int>(k)] + rest;
    return out->kind;
  };
  if (f.retired_by) return say(r::Audit::retired, f.retired_by, std::to_string(f.retired_by));
  // One row has to be named in out->row, so the last of the list is taken; the text lists them
  // all.
  if (f.units.size() > 1) return say(r::Audit::duplicate, f.units.back(), out->serial + " is on rows " + ids_text(f.units));
  if (!f.newest) return say(r::Audit::unknown, 0, "");
  const r::Entry& e = *f.newest;
  // For a PASS the image read back is preferred and the one sent is the fallback; for any other
  // row only the image sent can be compared.
  const std::optional<r::Image>& held = r::is_pass(e) ? (e.image_received ? e.image_received : e.image_sent) : e.image_sent;
  // A row without an image gets a non-empty text here, so it ends as differs and can neither match
  // nor be settled.
  const std::string d = held ? differences(pager, *held) : "no image in the row";
  if (d.empty() && !r::is_pass(e))
    return say(r::Audit::maybe_written, e.id, std::to_string(e.id) + ": the pager now holds that image");
  // Also reached by a row that is not a PASS when the pager holds something else; that row is then
  // left unsettled.
  if (!d.empty()) return say(r::Audit::differs, e.id, std::to_string(e.id) + ": " + d);
  return say(r::Audit::matches, e.id,
             std::to_string(e.id) + " (order " + (e.run.order.empty() ? "-" : e.run.order) + ", customer " +
                 (e.run.customer.empty() ? "-" : e.run.customer) + ")");
}

// One pager on line: read, judged, its audit row stored, a maybe-written row settled.
Found audit_one(const link::Line& line, const std::string& device, const Setup& s) {
  Found out;
  image::reset();
  job::Job j;
  j.op = job::Op::read;
  j.line = line;
  j.mode = r::Mode::command;
  j.open_first = true;
  j.recorded = false;  // the audit row is this read's record
  job::Hooks h;
  h.stop = platform::interrupted;
  // Taken before the transfer, so the entry begins with the read and not with the comparison after
  // it.
  const r::Entry start = r::start(r::Mode::command, r::Operation::audit, device.c_str());
  const job::Outcome o = job::run(j, h);
  // A stop counts as unread even when the transfer's result is good. Nothing is stored for such a
  // pager.
  if (!link::went_through(o.result) || o.stopped) {
    out.text = o.stopped ? "interrupted" : link::shown(o.result) ? link::error_msg[o.result] : "not read";
    return out;
  }
  r::Entry e = start;
  e.ms = static_cast<int>(o.ms);
  e.result = o.result;
  // Takes the identity from image::data_wri, so it has to follow the read; the lookup below
  // depends on it.
  r::take_identity(e);
  e.image_received = pager_image();
  e.run.operator_name = job::operator_name(s.context.operator_name);
  out.serial = e.serial_no;
  out.capcode = e.capcodes[0];
  r::AuditFacts f;
  // Looked up before the append below, so this audit's own row cannot be among the facts it is
  // judged by.
  if (r::audit_facts(e.serial_no, e.capcodes[0], &f) != r::kOk) {
    out.text = "record: " + r::reason();
    return out;
  }
  judge(f, *e.image_received, &out);
  e.text = out.text;
  // The newest row's order and customer are carried over whatever the outcome, retired and
  // duplicate included.
  if (f.newest) {
    e.run.order = f.newest->run.order;
    e.run.customer = f.newest->run.customer;
  }
  // audit_row stays 0 when the append does not return kOk, and the settling below is then skipped,
  // as it would have no evidence row to name.
  if (r::append(e) == r::kOk) out.audit_row = e.id;
  if (out.kind == static_cast<int>(r::Audit::maybe_written) && out.audit_row &&
      r::settle(out.row, *e.image_received, out.audit_row) != r::kOk && !r::reason().empty())
    diag("record: " + r::reason());
  return out;
}

void say(const Found& f, const std::string& device, const AuditOptions& o, ordered_json* all) {
  // JSON is only gathered here and printed by audit after the last pager; plain lines go out one
  // by one.
  if (o.json) {
    all->push_back({{"port", device},
                    {"serial_no", f.serial},
                    {"capcode", f.capcode},
                    {"outcome", f.kind >= 0 ? ordered_json(r::audit_name[f.kind]) : ordered_json(nullptr)},
                    {"text", f.text},
                    {"row", f.row ? ordered_json(f.row) : ordered_json(nullptr)},
                    {"audit_row", f.audit_row ? ordered_json(f.audit_row) : ordered_json(nullptr)}});
    return;
  }
  // An unread pager is named by its port, a judged one by its serial number and capcode.
  const std::string line = f.kind < 0 ? device + ": " + f.text
                                      : f.serial + " " + f.capcode + ": " + f.text;
  std::fputs((platform::printable(line) + "\n").c_str(), stdout);
  // Flushed so that the line is out before --loop starts waiting for the next swap.
  std::fflush(stdout);
}

int audit(const AuditOptions& o, Setup& s) {
  std::vector<std::string> devices;
  for (const std::string& spec : o.ports.empty() ? std::vector<std::string>{""} : o.ports) {
    int code = kExitOk;
    // All ports are resolved before the first read, so a bad spec ends the command with no pager
    // read.
    devices.push_back(port_of(spec, &code));
    if (code != kExitOk) return code;
  }
  if (o.loop && devices.size() != 1) {
    diag("audit --loop: one port, the drawer's cradle");
    return kExitUsage;
  }
  if (r::active() == r::Kind::off) {
    diag("the record is off (VANTIRO_RECORD=off): nothing to compare with");
    return kExitRecord;
  }
  ordered_json all = ordered_json::array();
  int counts[r::kAudits] = {}, unread = 0;
  bool every_match = true;
  // Ends only through the two breaks below: after the last port, or in --loop on an interrupt or
  // when wait_for_swap returns false. Both lead on to the summary.
  for (size_t k = 0;; ++k) {
    const std::string& device = devices[o.loop ? 0 : k];
    link::Line line = s.line;
    line.device = device;
    // A negative delay means none was given, and the line keeps the pacing from the setup.
    if (s.words.delay >= 0) line.delay = s.words.delay;
    const Found f = audit_one(line, device, s);
    say(f, device, o, &all);
    if (f.kind >= 0)
      ++counts[f.kind];
    else
      ++unread;
    // One pager that differs, is unknown or was not read clears this for the whole run, and the
    // exit code is then 1.
    every_match &= f.kind == static_cast<int>(r::Audit::matches);
    if (!o.loop && k + 1 == devices.size()) break;
    if (o.loop && (platform::interrupted() || !job::wait_for_swap(line, platform::interrupted))) break;
  }
  // Bytes that are not valid UTF-8 are replaced in the output; the default handler would throw on
  // them.
  if (o.json) std::fputs((all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(), stdout);
  if (o.loop || devices.size() > 1) {
    int n = unread;
    for (int c : counts) n += c;
    std::string sum = "audited " + std::to_string(n) + ":";
    for (int kind = 0; kind < r::kAudits; ++kind)
      if (counts[kind]) sum += " " + std::to_string(counts[kind]) + " " + r::audit_name[kind] + ",";
    if (unread) sum += " " + std::to_string(unread) + " not read,";
    // Drops the comma after the last part; at least one pager has been counted by now, so there is
    // one.
    sum.pop_back();
    diag(sum);
  }
  return every_match ? kExitOk : 1;
}

}  // namespace

Runner define_audit(CLI::App* c, Setup& s) {
  // Shared with the returned runner, because the parser fills these options after this function
  // has returned. The setup is held by reference and must outlive the runner.
  auto o = std::make_shared<AuditOptions>();
  c->add_option("-p,--port", o->ports, "a cradle's port (path, COM1..COM9 or usb:VID:PID[:SERIAL]); repeat for several; "
                "default $C")
      ->type_name("PORT")
      ->allow_extra_args(false);
  c->add_option("-d,--delay", s.words.delay, "the pacing unit in ms (default $D)")->type_name("MS");
  c->add_flag("--loop", o->loop, "one pager after another on one port, waiting for each swap; Ctrl+C ends it");
  c->add_flag("--json", o->json, "one JSON array of the pagers' outcomes");
  return [o, &s] { return audit(*o, s); };
}

}  // namespace vantiro::cli
