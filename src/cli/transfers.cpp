// transfers.cpp: read, write and version, headless.
//
// A transfer runs exactly as the form runs it (connect, the operation, the
// break), on the real port and clock but with no screen, no sound and a
// keyboard that only ever reports the Esc of an interrupt. Files change only
// after the transfer has ended well and no interrupt has stopped it; the exit code
// of a failed transfer wins over that of a failed save, which wins over a
// record that could not be stored.
//
// Every transfer that began goes into the production record, an interrupted
// one too, with the result it ended with. With the guard on, write --step
// claims the image's identity before anything is sent and writes the
// identity the claim got; a guard whose store can't be reached sends nothing.
//
// An interrupt that comes once a write's data block has begun is held until
// the transfer ends: by then the pager stores the whole image whatever the
// station does, so stopping would only record as failed, and give back to the
// guard, an identity the pager now holds. The write runs to its verify, is
// recorded and (on PASS) stepped as usual, and the command still exits 130.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capcode/capcode.h"
#include "capcode/increments.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "platform/cp437.h"
#include "platform/devices.h"
#include "platform/exit_guard.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/serial_ports.h"
#include "platform/serial_trace.h"
#include "record/record.h"

namespace vantiro::cli {

namespace p = platform;

namespace {

enum class Op { read, write, version };

struct Transfer {
  int result = 0;
  long long ms = 0;
  bool stopped = false;  // interrupted: taken once, as the transfer ends, so a save that has begun counts as done
  bool held = false;     // the interrupt came while the pager was being written, and waited for the end
};

// Installs the headless backends on the port -p names (else $C). False after a diagnostic.
bool set_up(const TransferOptions& o, std::string* port, int* code) {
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
    // The port is named the way the form names it, so both open it alike.
    setenv("VANTIRO_COM1", c.path.c_str(), 1);
    settings::com_port = 0;
  }
  if (o.delay >= 0) settings::delay_second = o.delay;
  *port = p::com_device(settings::com_port);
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

Transfer run(Op op) {
  Transfer t;
  progress_begin(op == Op::write);
  if (op == Op::write) progress_identity();
  const long long t0 = p::now_ms();
  link::com_init();
  t.stopped = p::interrupted();
  if (p::serial().fault()) {
    // Nothing to talk to: three connect attempts against a closed port would only wait out their deadlines.
    t.result = link::kNoConnection;
    p::trace_note("result 1 !! No connection !!");
    progress_end(t.result, p::now_ms() - t0);
    diag(p::serial().fault());
    p::trace_flush();
    return t;
  }
  switch (op) {
    case Op::read: t.result = link::eeprom_read(); break;
    case Op::write:
      t.result = link::eeprom_write();
      t.held = p::hold_interrupts(false);
      break;
    case Op::version: t.result = link::pager_version(); break;
  }
  link::com_break();
  t.stopped = p::interrupted();
  t.ms = p::now_ms() - t0;
  progress_end(t.result, t.ms);
  if (t.result == link::kNoConnection && p::serial().fault()) diag(p::serial().fault());
  p::trace_flush();
  return t;
}

bool good(int result) { return result == link::kReadEnd || result == link::kWriteEnd; }

// The record's own words for a failure, else its code's text.
std::string record_reason(record::Code c) {
  const std::string why = record::reason();
  return why.empty() ? record::code_text[c] : why;
}

// Completes and stores the transfer's entry: kExitOk, or kExitRecord after saying why.
int store_record(record::Entry& e, const Transfer& t, const std::string& claimer = "") {
  e.ms = static_cast<int>(t.ms);
  e.result = t.result;
  e.text = link::shown(t.result) ? link::error_msg[t.result] : "";
  const record::Code c = record::append(e, claimer.empty() ? nullptr : claimer.c_str());
  if (c != record::kSpooled && c != record::kLost) return kExitOk;
  diag("record: " + record_reason(c) +
       (c == record::kSpooled ? "; the entry waits in the spool" : "; the entry is not stored"));
  return kExitRecord;
}

// write --step's guard: claims the image's identity, stepping it past what
// the record holds. kExitOk (*claimer set when a claim is held), or
// kExitRecord when the guard cannot claim: then nothing may be sent.
int guard(const std::string& port, std::string* claimer) {
  claimer->clear();
  if (record::active() == record::Kind::off) {
    diag("the record is off: no guard against a serial number or capcode programmed twice");
    return kExitOk;
  }
  if (!record::guard_on(true)) return kExitOk;
  const std::string me = record::claimer_id(port);
  record::Step step;
  const record::Code c = record::claim_stepping(me.c_str(), &step);
  if (c == record::kOk) {
    *claimer = me;
    if (step.steps > 0) diag("record: " + record::step_text(step));
    return kExitOk;
  }
  diag("record: " + record_reason(c) + "; nothing sent");
  return kExitRecord;
}

// The save's code, else the record's: a failed save wins.
int after(int save_code, int record_code) { return save_code != kExitOk ? save_code : record_code; }

int transfer_code(int result) { return good(result) ? kExitOk : kExitTransfer + result; }

nlohmann::ordered_json result_json(const char* command, const Transfer& t, const std::string& port) {
  nlohmann::ordered_json j;
  j["format"] = 1;
  j["command"] = command;
  j["result"] = t.result;
  j["text"] = t.result >= 0 && t.result < 8 ? link::error_msg[t.result] : "";
  j["port"] = port;
  j["ms"] = t.ms;
  if (t.stopped) j["interrupted"] = true;
  return j;
}

std::string image_hex() {
  std::string s;
  char b[4];
  for (int i = 0; i < image::kImageBytes; ++i) {
    std::snprintf(b, sizeof b, "%02x", image::data_wri[i] & 0xFF);
    s += b;
  }
  return s;
}

// The command's own ending: 130 once interrupted, else the transfer's code, else that of the save.
int finish(const TransferOptions& o, const char* command, const Transfer& t, const std::string& port, int save_code,
           nlohmann::ordered_json extra = {}) {
  int code = t.stopped ? kExitInterrupted : transfer_code(t.result);
  if (code == kExitOk) code = save_code;
  if (o.json) {
    nlohmann::ordered_json j = result_json(command, t, port);
    if (extra.is_object())
      for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    std::fputs(json_line(j).c_str(), stdout);
  }
  return code;
}

}  // namespace

int read_command(const TransferOptions& o) {
  std::string port;
  int code = kExitOk;
  if (!set_up(o, &port, &code)) return code;
  image::reset();
  record::Entry e = record::start(record::Mode::command, record::Operation::read, port.c_str());
  const Transfer t = run(Op::read);
  if (good(t.result)) {
    record::take_identity(e);
    e.image_received = record::current_image();
  }
  const int record_code = store_record(e, t);
  int save_code = kExitOk;
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  if (good(t.result) && !t.stopped) {
    if (o.output != "-") {
      save_code = save_image_file(o.output);
    } else if (o.json) {
      extra["image"] = image_hex();
    } else {
      char text[512];
      const int n = image::wri_text(text, sizeof text);
      std::fwrite(text, 1, static_cast<size_t>(n), stdout);
    }
  }
  return finish(o, "read", t, port, after(save_code, record_code), extra);
}

int write_command(const TransferOptions& o) {
  std::string why;
  if (!load_image_file(o.file, &why)) {
    diag(why);
    return kExitUsage;
  }
  std::string port;
  int code = kExitOk;
  if (!set_up(o, &port, &code)) return code;
  capcode::capcode_convert();
  std::string claimer;
  if (o.step && (code = guard(port, &claimer)) != kExitOk) return code;
  record::Entry e =
      record::start(o.factory ? record::Mode::factory : record::Mode::command, record::Operation::write, port.c_str());
  const Transfer t = run(Op::write);
  // What went out, before the step changes it; a PASS verified the pager holds exactly that.
  record::take_identity(e);
  e.image_sent = record::current_image();
  if (good(t.result)) e.image_received = e.image_sent;
  const int record_code = store_record(e, t, claimer);
  int save_code = kExitOk;
  // A held interrupt let the write end as it would have: a PASS steps as any PASS does.
  if (o.step && good(t.result) && (!t.stopped || t.held)) {
    capcode::step_next_pager();
    save_code = save_image_file(o.file);
  }
  if (t.held) notice("interrupted while the pager was being written, so the write was finished");
  return finish(o, "write", t, port, after(save_code, record_code));
}

int version_command(const TransferOptions& o) {
  std::string port;
  int code = kExitOk;
  if (!set_up(o, &port, &code)) return code;
  record::Entry e = record::start(record::Mode::command, record::Operation::version, port.c_str());
  const Transfer t = run(Op::version);
  std::string text;
  if (good(t.result)) text = link::version_utf8();
  if (good(t.result)) e.version_text = text;
  const int record_code = store_record(e, t);
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  if (good(t.result) && !t.stopped) {
    if (o.json) extra["version"] = text;
    else std::fputs((text + "\n").c_str(), stdout);
  }
  return finish(o, "version", t, port, record_code, extra);
}

}  // namespace vantiro::cli
