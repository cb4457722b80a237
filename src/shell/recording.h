// recording.h: the form's transfers as jobs, in the production record, with its guard.
//
// Every transfer the form makes (F1, F2, F10 and the factory Space) is one job
// (job/job.h) and so one record entry, Esc-stopped ones too. A record that
// cannot be stored does not change the transfer's result: its reason waits in
// form_record.note and is shown on row 25 by the next pass, like a file fault.
//
//   record_open       at start-up: the context's record for the program base name; never blocks
//   form_transfer     one transfer on the form's line, its result left in form.result:
//                     a read or version query, or a write that steps the image on a PASS;
//                     a factory write first claims the image's identity with the guard on,
//                     stepping it on a clash (form redrawn, the step shown), and shows its
//                     banner; a claim refused programs nothing, its reason on row 25 and the
//                     error tone sounded. False: nothing was sent
//   store_pending     stores the row of the latest transfer when it still waits: the form runs each
//                     transfer's append once its result is out (the beep, row 25's result, the
//                     factory banner) and before the next key, so a slow store never holds them up;
//                     a store that failed leaves its reason in form_record.note as before
//   record_release    at quit: stores a waiting row, then gives back the claim the station holds
//   show_record_note  the pending "Record: ..." from column 1 of row 25 in 0x0C, cut to 48; then cleared
//
//   form_record       what the form's one record session holds between its transfers:
//     .note           the pending text without "Record: " ("" for none)
//     .claimed_by     the claimer holding the station's live claim ("" for none)
//     .unstored       rows of this station's writes that the record lost (job/unstored.h): the
//                     next guarded write stores them first and is refused while it can't
//     .pending        the latest transfer's job and outcome while its row waits for store_pending
//   reset_recording   all back to empty
#pragma once
#include <optional>
#include <string>

#include "job/job.h"
#include "record/record.h"

namespace vantiro::shell {

struct PendingRow {
  job::Job job;
  job::Outcome outcome;
};

struct FormRecord {
  std::string note;
  std::string claimed_by;
  job::Unstored unstored;
  std::optional<PendingRow> pending;
};
extern FormRecord form_record;

enum class FormWrite { none, keyed, factory };  // a read or version query; F2; the factory Space

void record_open(const platform::Context& context);
bool form_transfer(job::Op op, record::Mode mode, FormWrite write = FormWrite::none);
void store_pending();
void record_release();
void show_record_note();
void reset_recording();

// The record's mode for the station's write mode.
record::Mode form_mode();

}  // namespace vantiro::shell
