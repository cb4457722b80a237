// worker_event.h: one line a port's worker prints, as the gang reads it.
//
// A worker is the headless `write --step --progress=json`; it prints one JSON
// object per line (cli/progress.h). Anything else on the pipe (a notice, a
// stray line, a line cut short by a crash) is kOther and changes nothing.
//
//   parse_event   one line, without its newline, as an Event; never throws
#pragma once
#include <string>
#include <string_view>

namespace vantiro::gang {

enum class EventKind {
  kOther,       // not a line the gang knows
  kPhase,       // connecting, writing, storing, verifying (and reading, version): where the transfer is
  kIdentity,    // the serial number and slot-0 capcode this write programs
  kResult,      // the transfer's result, 0..7, its text and duration
  kError,       // a diagnostic: the port's open reason, a record notice, a usage error
};

// The transfer phases in the order the link reports them; the names are those of the JSON lines.
enum class WorkPhase { kConnecting, kReading, kWriting, kStoring, kVerifying, kVersion, kCount };
inline constexpr const char* kWorkPhaseNames[] = {"connecting", "reading", "writing", "storing", "verifying", "version"};

struct Event {
  EventKind kind = EventKind::kOther;
  WorkPhase phase = WorkPhase::kConnecting;  // kPhase
  int done = 0, total = 0, spinner = 0;      // kPhase: bytes (connecting: attempts); storing: 1..6
  int result = -1;                           // kResult
  long long ms = 0;                          // kResult
  std::string text;                          // kResult, kError
  std::string serial_no, capcode;            // kIdentity, as the form shows them ("00042", "0001234")
};

Event parse_event(std::string_view line);

}  // namespace vantiro::gang
