// audit.h: vantiro audit, a drawer of pagers read and compared with the record.
//
// Each pager is read (nothing is written) and its identity and image are
// compared with what the record holds: one line per pager, and one `audit`
// row in the record, outside the yield. A pager found holding the image of a
// row that may have been written is settled: that row becomes a PASS, with the
// audit row as its evidence. --loop reads one pager after another on one
// port, waiting for each swap, and ends (Ctrl+C) with a summary line.
//
//   define_audit   the command's entry: exit 0 when every pager matches, 1 otherwise
#pragma once
#include "cli/headless.h"

namespace vantiro::cli {

Runner define_audit(CLI::App* command, Setup& setup);

}  // namespace vantiro::cli
