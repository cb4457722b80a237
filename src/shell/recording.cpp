// recording.cpp: the form's side of a job: what it shows of the guard and the
// record, and the claim it holds between writes.
#include "shell/recording.h"

#include "shell/form_state.h"
#include "shell/transfer_view.h"

#include "image/program_name.h"
#include "image/settings_file.h"
#include "link/line_state.h"
#include "link/transfer.h"
#include "platform/screen.h"
#include "platform/serial_trace.h"
#include "capcode/capcode.h"
#include "editor/form.h"
#include "ui/alerts.h"
#include "ui/fault_line.h"

namespace vantiro::shell {

FormRecord form_record;

namespace {

constexpr const char* kPrefix = "Record: ";
constexpr int kPrefixWidth = 8;

constexpr int kBannerCol = 50;
constexpr int kBannerRow = 22;
constexpr uint8_t kBannerAttr = 0x0B;

// A failed store: the entry is spooled, which drains by itself later, or,
// worse, lost, which the operator must hear; either way row 25 says why.
void note_store(record::Code c, const std::string& why) {
  if (c != record::kSpooled && c != record::kLost) return;
  form_record.note = why + (c == record::kLost ? " (lost)" : "");
}

}  // namespace

record::Mode form_mode() {
  if (settings::current.wri_mode == settings::kFactoryMode) return record::Mode::factory;
  if (settings::current.wri_mode == settings::kCustomerMode) return record::Mode::customer;
  return record::Mode::engineer;
}

// The form stores one row per pager: a small page cache is all it needs, and keeps its memory down.
void record_open(const platform::Context& context) { record::open(context, image::file_name, record::Cache::small); }

namespace {

void on_stage(job::Stage s, const job::Outcome& o, FormWrite write) {
  if (s == job::Stage::claimed) {
    if (o.claim == job::Claim::refused) {
      form_record.note = o.claim_reason;
      ui::err_beep();
    } else if (o.step.steps > 0) {
      // The operator sees the identity that is about to be programmed.
      capcode::capcode_convert();
      editor::edit_display();
      form_record.note = record::step_text(o.step);
      show_record_note();
      form_record.note = record::step_text(o.step);  // again after the banner
    }
  } else if (s == job::Stage::sending && write == FormWrite::factory) {
    platform::gotoxy(kBannerCol, kBannerRow);
    platform::set_attr(kBannerAttr);
    platform::put_text("    [[[ Data Write ]]]     ");
  }
}

}  // namespace

bool form_transfer(job::Op op, record::Mode mode, FormWrite write) {
  store_pending();
  job::Job j;
  j.op = op;
  j.mode = mode;
  j.line.observe = transfer_view();
  j.step = write != FormWrite::none;
  // With the guard on, a pager gets nothing the record could not claim for it.
  j.guard = write == FormWrite::factory ? job::Guard::default_off : job::Guard::none;
  j.held_claimer = form_record.claimed_by;
  j.unstored = &form_record.unstored;
  j.store_later = true;
  job::Hooks hooks;
  hooks.stage = [write](job::Stage s, const job::Outcome& o) { on_stage(s, o, write); };
  const job::Outcome o = job::run(j, hooks);
  if (!o.ran) return false;
  form.result = o.result;
  if (job::claimed(o)) form_record.claimed_by = o.claimer;
  if (o.pending) form_record.pending = PendingRow{j, o};
  return true;
}

void store_pending() {
  if (!form_record.pending) return;
  PendingRow row = std::move(*form_record.pending);
  form_record.pending.reset();
  job::Hooks none;
  job::store(row.job, none, row.outcome);
  // A PASS ended the claim in the store.
  if (row.outcome.claim_ended && form_record.claimed_by == row.outcome.claimer) form_record.claimed_by.clear();
  note_store(row.outcome.stored, row.outcome.record_reason);
}

void record_release() {
  store_pending();
  if (!form_record.claimed_by.empty()) record::release(form_record.claimed_by.c_str());
  form_record.claimed_by.clear();
  record::close();
}

// A store's reason often starts with a path ("/srv/line.db: disk I/O error");
// as with a file fault the path gives way from its left, so the reason shows.
void show_record_note() {
  // A trace is kept to find a fault: one that lost lines must say so, as a record that lost its row does.
  if (form_record.note.empty()) {
    if (const char* why = platform::trace_fault(); *why) ui::fault_line("", (std::string("Trace: ") + why).c_str());
    return;
  }
  const size_t at = form_record.note.rfind(": ");
  const std::string text =
      at == std::string::npos
          ? form_record.note
          : ui::fit_fault(form_record.note.substr(0, at), form_record.note.substr(at + 2), ui::kFaultWidth - kPrefixWidth);
  ui::fault_line("", (std::string(kPrefix) + text).c_str());
  form_record.note.clear();
}

void reset_recording() { form_record = FormRecord{}; }

}  // namespace vantiro::shell
