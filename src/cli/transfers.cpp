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
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capcode/capcode.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/job.h"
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

// Installs the headless backends, and fills the line the port -p names (else
// the one $C names) with the pacing -d gives. False after a diagnostic.
bool set_up(const TransferOptions& o, link::Line* line, std::string* port, int* code) {
  line->port = settings::com_port;
  line->row25 = false;
  if (!o.port.empty()) {
    p::PortChoice c = p::resolve_port(o.port);
    if (c.code != p::PortLookup::ok) {
      if (c.code == p::PortLookup::bad_spec) {
        diag("-p " + o.port + ": not a device, COM1..COM9 or usb:VID:PID[:SERIAL]");
      } else {
        diag("-p " + o.port + (c.code == p::PortLookup::none ? ": no such USB device" : ": more than one device matches"));
        for (const p::PortInfo& i : c.candidates)
          diag("  candidate " + i.path + " usb:" + i.vid + ":" + i.pid + (i.serial.empty() ? "" : ":" + i.serial));
      }
      *code = kExitUsage;
      return false;
    }
    line->device = c.path;
  }
  if (o.delay >= 0) line->delay = o.delay;
  *port = line->device.empty() ? p::com_device(line->port) : line->device;
  const char* env_trace = std::getenv("VANTIRO_TRACE");
  const std::string trace = !o.trace.empty() ? o.trace : (env_trace ? env_trace : "");
  bool trace_ok = true;
  p::SerialPort* serial = p::traced_port(p::termios_port(), trace.c_str(), &trace_ok);
  if (!trace_ok) {
    diag("cannot write the trace " + trace + ": " + errno_text());
    *code = kExitNotWritten;
    return false;
  }
  p::install(p::null_console(), p::interrupt_keyboard(), p::monotonic_clock(), serial, p::null_speaker());
  p::reset_screen();
  // A full disk under the record must come back as an error, not end the process.
  p::ignore_write_signals();
  record::open(image::file_name);
  return true;
}

// The headless hooks: progress on stderr, an interrupt as the stop, the keyboard's hold.
job::Hooks hooks(const job::Job& j) {
  job::Hooks h;
  h.progress = progress_event;
  h.stop = p::interrupted;
  h.hold = p::hold_interrupts;
  h.stage = [op = j.op](job::Stage s, const job::Outcome& o) {
    switch (s) {
      case job::Stage::claimed:
        if (o.claim == job::Claim::record_off)
          diag("the record is off: no guard against a serial number or capcode programmed twice");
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
        progress_end(o.result, o.ms);
        if (o.port_fault && p::serial().fault()) port_fault(p::serial().fault());
        break;
    }
  };
  return h;
}

// What a job left to say: the record that was not stored, the save that failed.
void report(const job::Job& j, const job::Outcome& o) {
  if (o.stored == record::kSpooled || o.stored == record::kLost)
    diag("record: " + o.record_reason +
         (o.stored == record::kSpooled ? "; the entry waits in the spool" : "; the entry is not stored"));
  if (o.save == job::Save::failed)
    diag("cannot write " + j.save_to + ": " + save_fault_text() + "; the old file is unchanged");
}

job::Outcome run(const job::Job& j) {
  job::Hooks h = hooks(j);
  const job::Outcome o = job::run(j, h);
  if (o.ran) report(j, o);
  return o;
}

nlohmann::ordered_json result_json(const char* command, const job::Outcome& t, const std::string& port) {
  nlohmann::ordered_json j;
  j["format"] = 1;
  j["command"] = command;
  j["result"] = t.result;
  j["text"] = link::result_text(t.result);
  j["port"] = port;
  j["ms"] = t.ms;
  if (t.stopped) j["interrupted"] = true;
  return j;
}

std::string image_hex() { return platform::hex_text(image::data_wri, image::kImageBytes); }

// The command's own ending: the outcome's exit code, and with --json its object on stdout.
int finish(const TransferOptions& o, const char* command, const job::Outcome& t, const std::string& port,
           nlohmann::ordered_json extra = {}) {
  if (o.json) {
    nlohmann::ordered_json j = result_json(command, t, port);
    if (extra.is_object())
      for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    std::fputs(json_line(j).c_str(), stdout);
  }
  return job::exit_code(t);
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

int read_command(const TransferOptions& o) {
  link::Line line;
  std::string port;
  int code = kExitOk;
  if (!set_up(o, &line, &port, &code)) return code;
  image::reset();
  job::Job j = headless_job(job::Op::read, line);
  if (o.output != "-") j.save_to = o.output;
  const job::Outcome t = run(j);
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
  return finish(o, "read", t, port, extra);
}

int write_command(const TransferOptions& o) {
  std::string why;
  if (!load_image_file(o.file, &why)) {
    diag(why);
    return kExitUsage;
  }
  link::Line line;
  std::string port;
  int code = kExitOk;
  if (!set_up(o, &line, &port, &code)) return code;
  capcode::capcode_convert();
  job::Job j = headless_job(job::Op::write, line);
  if (o.factory) j.mode = record::Mode::factory;
  if (o.step) {
    j.guard = job::Guard::default_on;
    j.step = true;
    j.save_to = o.file;
  }
  // A worker's row the record lost goes to its gang, which keeps that port's next write back until it is stored.
  job::Unstored lost;
  j.unstored = &lost;
  const job::Outcome t = run(j);
  for (const record::Entry& e : lost.entries) progress_unstored(e);
  if (!t.ran) return job::exit_code(t);
  if (t.held) notice("interrupted while the pager was being written, so the write was finished");
  return finish(o, "write", t, port);
}

int version_command(const TransferOptions& o) {
  link::Line line;
  std::string port;
  int code = kExitOk;
  if (!set_up(o, &line, &port, &code)) return code;
  const job::Outcome t = run(headless_job(job::Op::version, line));
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  if (link::went_through(t.result) && !t.stopped) {
    const std::string text = link::version_utf8();
    if (o.json) extra["version"] = text;
    else std::fputs((text + "\n").c_str(), stdout);
  }
  return finish(o, "version", t, port, extra);
}

}  // namespace vantiro::cli
