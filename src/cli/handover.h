// handover.h: record export's lines, one per pager as it stands now, for the
// paging terminal's import: CSV (RFC 4180), tab-separated, or one JSON array.
//
// The columns, named as `show --json` names the fields (an array's element as
// "capcode[2]"): id, serial_no, capcode[0..5], slot_on[0..5], slot_set[0..5],
// rules (the six letters the image gives), frame1, frame2, phase_no,
// version_text, order, customer, operator, station, at, job_sha256. A slot
// whose bytes hold no valid capcode has an empty cell (null in JSON).
//
// In CSV and TSV a text cell that a spreadsheet would run as a formula (one
// starting with '=', '+', '-', '@', a tab or a CR) gets a leading '\'', and no
// cell carries a control character.
//
//   HandoverForm   csv, tsv or json
//   HandoverWriter head(), row() of each pager's row, tail(): together the whole output
#pragma once
#include <string>

#include "record/record.h"

namespace vantiro::cli {

enum class HandoverForm { csv, tsv, json };

struct HandoverWriter {
  HandoverForm form = HandoverForm::csv;
  long long rows = 0;
  std::string head() const;
  std::string row(const record::Entry& e);  // borrows the image and capcode globals for the call
  std::string tail() const;
};

}  // namespace vantiro::cli
