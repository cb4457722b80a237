// exit_codes.h: the exit codes of every command, the one table cli and gang share.
//
// A gang reads its workers' ends with the same table the worker ended by, so
// a code changed here changes both sides.
#pragma once

#include "link/results.h"
#include "platform/real_backends.h"

namespace vantiro::job::exit_codes {

enum Exit : int {
  kExitOk = 0,
  kExitDiffer = 1,
  kExitUsage = 2,
  kExitNotWritten = 3,    // a file (an image, a trace) could not be written; the old one is kept
  kExitRecord = 4,        // the production record could not store the transfer, or the guard could not claim
  kExitOrderComplete = 5, // the order's quantity or range is done, or it is closed: the run stops
  kExitSamePager = 6,     // the pager in the cradle is one the record (or --unless-same) names: nothing written
  kExitAdmitRefused = 7,  // the admit hook refused the pager (or timed out, or could not start): nothing written
  kExitUndelivered = 8,   // outbox --once: entries still wait, since the receiver could not be reached or failed
  kExitUntrusted = 9,     // an order whose signature (or lack of one) this station does not trust: nothing written
  kExitTransfer = 10,     // + transfer result 1..5
  kExitNoWorker = 127,    // a worker that could not be started, or whose end could not be read
  kExitSignal = 128,      // + n: ended by signal n
  kExitInterrupted = platform::kInterruptedExit,
};

// A transfer's result ends a headless command with the code its row of link::kResults gives.
namespace detail {
constexpr bool transfer_exits_agree() {
  for (const link::ResultRow& r : link::kResults)
    if (r.exit != (link::went_through(r.code) ? kExitOk : kExitTransfer + static_cast<int>(r.code))) return false;
  return true;
}
}  // namespace detail
static_assert(detail::transfer_exits_agree(), "a failed result's exit is kExitTransfer + its code, a done one kExitOk");

// What each code means to a caller, in the order --help lists them: --help's table is made from this
// one, and the README's and the manual's are tested against it (tests/check_exit_codes.py).
struct ExitMeaning {
  int first, last;   // the codes it covers, first..last
  const char* text;  // one sentence; --help wraps it
};
inline constexpr ExitMeaning kExitMeanings[] = {
    {kExitOk, kExitOk, "done; diff, write --dry-run: no difference"},
    {kExitDiffer, kExitDiffer, "diff, write --dry-run: the images differ; audit: a pager does not match its row"},
    {kExitUsage, kExitUsage, "usage: bad command, option, argument or JSON value, or an input file that cannot be read"},
    {kExitNotWritten, kExitNotWritten, "an output file could not be written (the old one stays whole), or stdout failed"},
    {kExitRecord, kExitRecord,
     "record: the transfer's entry could not be stored (it waits in the spool, or is lost), the guard could not "
     "claim (write --step sent nothing), write --refuse-duplicates found the identity on a PASS row (nothing sent), "
     "or the record cannot be read"},
    {kExitOrderComplete, kExitOrderComplete,
     "order complete (its quantity or range is done) or closed: nothing more is sent"},
    {kExitSamePager, kExitSamePager,
     "the pager in the cradle is left alone: write --step found its identity on a PASS or maybe_written row, or "
     "write --unless-same found that pager; nothing written"},
    {kExitAdmitRefused, kExitAdmitRefused,
     "refused by the admit hook (it said no, outlived its deadline or could not start): nothing written"},
    {kExitUndelivered, kExitUndelivered,
     "outbox --once: entries still wait, since the receiver could not be reached or failed"},
    {kExitUntrusted, kExitUntrusted,
     "an order this station does not trust: locked and unsigned, unsigned where a trusted-keys file holds a key, "
     "signed by a key no trusted-keys file here holds, changed since it was signed, or older than a version seen "
     "here; nothing written"},
    {kExitTransfer + 1, kExitTransfer + 5,
     "transfer result 1..5: no connection (or the port cannot be opened), no acknowledge, no received data, "
     "checksum error, data error (the verify found a difference)"},
    {kExitInterrupted, kExitInterrupted, "interrupted"},
};

}  // namespace vantiro::job::exit_codes

namespace vantiro::job {
using namespace exit_codes;
}  // namespace vantiro::job
