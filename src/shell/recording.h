// recording.h: the form's transfers in the production record, and its guard.
//
// Every transfer the form makes (F1, F2, F10 and the factory Space) becomes
// one record entry, Esc-stopped ones too. A record that cannot be stored does
// not change the transfer's result: its reason waits in record_note and is
// shown on row 25 by the next pass, like a file fault.
//
//   record_open       at start-up: the record of the program base name (VANTIRO_RECORD); never blocks
//   record_begin      an entry for the transfer about to run: mode from the write mode, port from $C
//   record_end        completes and stores it: result, duration, identity, images, version text
//   factory_claim     with the guard on, claims the image's identity before a factory write,
//                     stepping it on a clash (form redrawn, the step shown); false: do not program,
//                     the reason is on row 25 and the error tone has sounded
//   record_release    at quit: gives back the claim the station holds
//   show_record_note  the pending "Record: ..." from column 1 of row 25 in 0x0C, cut to 48; then cleared
//
//   record_note       the pending text without "Record: " ("" for none)
//   claimed_by        the claimer holding the station's live claim ("" for none)
//   reset_recording   both back to ""
#pragma once
#include <string>

#include "record/record.h"

namespace vantiro::shell {

extern std::string record_note;
extern std::string claimed_by;

// One transfer on its way into the record.
struct Recorded {
  record::Entry entry;
  long long t0 = 0;  // platform clock at the start
};

void record_open();
Recorded record_begin(record::Mode mode, record::Operation op);
void record_end(Recorded& r, int result);
bool factory_claim();
void record_release();
void show_record_note();
void reset_recording();

// The record's mode for the station's write mode.
record::Mode form_mode();

}  // namespace vantiro::shell
