// recording.cpp: what the form hands the production record, and when.
//
// The entry starts before the transfer, so its time is the transfer's start,
// and is completed from the image before any follow-up step: what a write
// sent is the image as it went out; a PASS verified that the pager holds
// exactly that, so it is also what was received. A failed read leaves the
// form's image as it was, which is not the pager's, so it carries no identity.
#include "shell/recording.h"

#include "image/program_name.h"
#include "image/settings_file.h"
#include "link/line_state.h"
#include "link/transfer.h"
#include "platform/devices.h"
#include "platform/serial_ports.h"
#include "capcode/capcode.h"
#include "editor/form.h"
#include "ui/alerts.h"
#include "ui/fault_line.h"

namespace vantiro::shell {

std::string record_note;
std::string claimed_by;

namespace {

constexpr const char* kPrefix = "Record: ";
constexpr int kPrefixWidth = 8;

std::string port_device() { return platform::com_device(settings::com_port); }

// A failed store: the entry is spooled, which drains by itself later, or,
// worse, lost, which the operator must hear; either way row 25 says why.
void note_store(record::Code c) {
  if (c != record::kSpooled && c != record::kLost) return;
  const std::string why = record::reason();
  record_note = (why.empty() ? std::string(record::code_text[c]) : why) + (c == record::kLost ? " (lost)" : "");
}

}  // namespace

record::Mode form_mode() {
  if (settings::wri_mode == settings::kFactoryMode) return record::Mode::factory;
  if (settings::wri_mode == settings::kCustomerMode) return record::Mode::customer;
  return record::Mode::engineer;
}

void record_open() { record::open(image::file_name); }

Recorded record_begin(record::Mode mode, record::Operation op) {
  return Recorded{record::start(mode, op, port_device().c_str()), platform::now_ms()};
}

void record_end(Recorded& r, int result) {
  if (record::active() == record::Kind::off) return;
  record::Entry& e = r.entry;
  e.ms = static_cast<int>(platform::now_ms() - r.t0);
  e.result = result;
  e.text = link::shown(result) ? link::error_msg[result] : "";
  const bool good = result == link::kReadEnd || result == link::kWriteEnd;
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
      break;
    case record::Operation::version:
      if (good) e.version_text = link::version_utf8();
      break;
    case record::Operation::calibrate:  // only the command line calibrates
      break;
  }
  const bool claimed = !claimed_by.empty() && e.operation == record::Operation::write;
  const record::Code c = record::append(e, claimed ? claimed_by.c_str() : nullptr);
  // A PASS ended the claim in the store.
  if (claimed && c == record::kOk && result == link::kWriteEnd) claimed_by.clear();
  note_store(c);
}

bool factory_claim() {
  if (!record::guard_on(false)) return true;
  const std::string me = record::claimer_id(port_device());
  record::Step step;
  const record::Code c = record::claim_stepping(me.c_str(), &step);
  if (c == record::kOk) {
    claimed_by = me;
    if (step.steps > 0) {
      // The operator sees the identity that is about to be programmed.
      capcode::capcode_convert();
      editor::edit_display();
      record_note = record::step_text(step);
      show_record_note();
      record_note = record::step_text(step);  // again after the banner
    }
    return true;
  }
  const std::string why = record::reason();
  record_note = why.empty() ? std::string(record::code_text[c]) : why;
  ui::err_beep();
  return false;
}

void record_release() {
  if (!claimed_by.empty()) record::release(claimed_by.c_str());
  claimed_by.clear();
  record::close();
}

// A store's reason often starts with a path ("/srv/line.db: disk I/O error");
// as with a file fault the path gives way from its left, so the reason shows.
void show_record_note() {
  if (record_note.empty()) return;
  const size_t at = record_note.rfind(": ");
  const std::string text =
      at == std::string::npos
          ? record_note
          : ui::fit_fault(record_note.substr(0, at), record_note.substr(at + 2), ui::kFaultWidth - kPrefixWidth);
  ui::fault_line("", (std::string(kPrefix) + text).c_str());
  record_note.clear();
}

void reset_recording() {
  record_note.clear();
  claimed_by.clear();
}

}  // namespace vantiro::shell
