// exit_codes.h: the exit codes of every command, the one table cli and gang share.
//
// A gang reads its workers' ends with the same table the worker ended by, so
// a code changed here changes both sides.
#pragma once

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
  kExitTransfer = 10,     // + transfer result 1..5
  kExitNoWorker = 127,    // a worker that could not be started, or whose end could not be read
  kExitSignal = 128,      // + n: ended by signal n
  kExitInterrupted = platform::kInterruptedExit,
};

}  // namespace vantiro::job::exit_codes

namespace vantiro::job {
using namespace exit_codes;
}  // namespace vantiro::job
