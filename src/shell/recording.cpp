// recording.cpp: the form's side of a job: what it shows of the guard and the
// record, and the claim it holds between writes.
#include "shell/recording.h"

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

std::string record_note;
std::string claimed_by;
job::Unstored unstored_rows;
std::optional<PendingRow> pending_row;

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
  record_note = why + (c == record::kLost ? " (lost)" : "");
}

}  // namespace

record::Mode form_mode() {
  if (settings::wri_mode == settings::kFactoryMode) return record::Mode::factory;
  if (settings::wri_mode == settings::kCustomerMode) return record::Mode::customer;
  return record::Mode::engineer;
}

void record_open(const platform::Context& context) { record::open(context, image::file_name); }

namespace {

void on_stage(job::Stage s, const job::Outcome& o, FormWrite write) {
  if (s == job::Stage::claimed) {
    if (o.claim == job::Claim::refused) {
      record_note = o.claim_reason;
      ui::err_beep();
    } else if (o.step.steps > 0) {
      // The operator sees the identity that is about to be programmed.
      capcode::capcode_convert();
      editor::edit_display();
      record_note = record::step_text(o.step);
      show_record_note();
      record_note = record::step_text(o.step);  // again after the banner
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
  j.held_claimer = claimed_by;
  j.unstored = &unstored_rows;
  j.store_later = true;
  job::Hooks hooks;
  hooks.stage = [write](job::Stage s, const job::Outcome& o) { on_stage(s, o, write); };
  const job::Outcome o = job::run(j, hooks);
  if (!o.ran) return false;
  link::error = o.result;
  if (job::claimed(o)) claimed_by = o.claimer;
  if (o.pending) pending_row = PendingRow{j, o};
  return true;
}

void store_pending() {
  if (!pending_row) return;
  PendingRow row = std::move(*pending_row);
  pending_row.reset();
  job::Hooks none;
  job::store(row.job, none, row.outcome);
  // A PASS ended the claim in the store.
  if (row.outcome.claim_ended && claimed_by == row.outcome.claimer) claimed_by.clear();
  note_store(row.outcome.stored, row.outcome.record_reason);
}

void record_release() {
  store_pending();
  if (!claimed_by.empty()) record::release(claimed_by.c_str());
  claimed_by.clear();
  record::close();
}

// A store's reason often starts with a path ("/srv/line.db: disk I/O error");
// as with a file fault the path gives way from its left, so the reason shows.
void show_record_note() {
  // A trace is kept to find a fault: one that lost lines must say so, as a record that lost its row does.
  if (record_note.empty()) {
    if (const char* why = platform::trace_fault(); *why) ui::fault_line("", (std::string("Trace: ") + why).c_str());
    return;
  }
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
  unstored_rows.entries.clear();
  pending_row.reset();
}

}  // namespace vantiro::shell
