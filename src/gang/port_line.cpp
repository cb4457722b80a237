// port_line.cpp: a port's state from its worker's lines and exit code.
//
// A PASS is the result that says the pager holds the image and verified
// (Data write end), whatever else went wrong after it: the pager is good,
// and its note (a record that could not be stored, a save that failed) is
// shown beside it. A run the operator interrupted before its block began is
// stopped, not failed: the pager is untouched. Once the block had begun, the
// worker held the interrupt and finished, so its result is the pager's.
#include "gang/port_line.h"

#include <cstdio>

#include "job/exit_codes.h"
#include "job/job.h"
#include "link/transfer.h"

namespace vantiro::gang {

namespace {

using namespace job::exit_codes;

// The port's "path: reason" keeps the reason alone: the device column already names the port.
std::string reason_of(const std::string& diag, const std::string& device) {
  const std::string head = device + ": ";
  return !device.empty() && diag.compare(0, head.size(), head) == 0 ? diag.substr(head.size()) : diag;
}

std::string fit(std::string s) {
  if (static_cast<int>(s.size()) > kStateWidth) s.resize(kStateWidth);
  return s;
}

std::string bar(const char* name, int done, int total) {
  const int cells = total > 0 ? done * kBarCells / total : 0;
  const int pct = total > 0 ? done * 100 / total : 0;
  char t[64];
  std::snprintf(t, sizeof t, "%-9s [%s%s] %3d%%", name, std::string(cells, '#').c_str(),
                std::string(kBarCells - cells, '.').c_str(), pct);
  return t;
}

}  // namespace

void begin(PortLine& p, Totals& t, long long now_ms) {
  p.state = PortState::kRunning;
  p.phase = WorkPhase::kConnecting;
  p.done = p.total = p.spinner = 0;
  p.result = -1;
  p.result_text.clear();
  p.reason.clear();
  p.ms = 0;
  p.stop_sent = false;
  p.begun = false;
  p.port_fault = false;
  if (t.first_start_ms < 0) t.first_start_ms = now_ms;
}

void apply(PortLine& p, const Event& e) {
  switch (e.kind) {
    case EventKind::kPhase:
      p.phase = e.phase;
      p.done = e.done;
      p.total = e.total;
      p.spinner = e.spinner;
      break;
    case EventKind::kIdentity:
      p.serial_no = e.serial_no;
      p.capcode = e.capcode;
      break;
    case EventKind::kResult:
      // What came before the result was said before anything went out (a claim that stepped); what
      // comes after it is about this transfer (the port's reason, a record not stored).
      p.reason.clear();
      p.result = e.result;
      p.result_text = e.text;
      p.ms = e.ms;
      break;
    case EventKind::kError:
      p.reason = reason_of(e.text, p.device);
      if (e.port_fault) p.port_fault = true;
      break;
    case EventKind::kUnstored: {
      record::Entry row;
      if (job::unstored_entry(e.entry, &row)) p.unstored.entries.push_back(row);
      break;
    }
    case EventKind::kBegun:
      p.begun = true;
      break;
    case EventKind::kStepped:  // the gang's master takes it (gang/master.h)
    case EventKind::kRow:      // the station's result event (gang/station.cpp)
    case EventKind::kEnd:      // the gang ends the job (gang.cpp)
    case EventKind::kOther:
      break;
  }
}

Outcome finish(PortLine& p, Totals& t, int exit_code, long long now_ms) {
  Outcome o;
  p.awaiting_swap = false;
  if (exit_code == kExitSamePager) {
    // Nothing written: the port still holds the pager it passed, and says so.
    p.state = PortState::kPass;
    p.reason = job::kSamePagerText;
    p.serial_no = p.passed_serial;
    p.capcode = p.passed_capcode;
    p.stop_sent = false;
    t.last_end_ms = now_ms;
    return Outcome::kSamePager;
  }
  if (p.result == link::kWriteEnd) {
    o = Outcome::kPass;
    p.passed_serial = p.serial_no;
    p.passed_capcode = p.capcode;
    if (exit_code == kExitOk) p.reason.clear();
  } else if ((exit_code == kExitInterrupted && p.stop_sent && !data_begun(p)) || exit_code == kExitOrderComplete ||
             (exit_code == kExitUsage && p.result < 0)) {
    // An order's end, or a set-up its worker refused (an image changed under the run), sent nothing:
    // the port stops, it did not fail, and it shows the pager it holds, not one it never wrote.
    o = Outcome::kStopped;
    if (p.result < 0) {
      p.serial_no = p.passed_serial;
      p.capcode = p.passed_capcode;
    }
    // The title row names the order: "order A1 complete: 3 of 3" is "complete: 3 of 3" here.
    if (exit_code == kExitOrderComplete && p.reason.rfind("order ", 0) == 0)
      if (const size_t sp = p.reason.find(' ', 6); sp != std::string::npos) p.reason.erase(0, sp + 1);
  } else {
    o = Outcome::kFail;
    // The port's own reason says more than "!! No connection !!"; a worker that
    // ended before its result says how it ended. A signal says so whatever the
    // worker said before it: that was about a transfer the signal cut short.
    const bool signalled = exit_code > kExitSignal && exit_code < kExitSignal + 64;
    if (p.result < 0 && (signalled || p.reason.empty())) {
      char why[64];
      if (signalled)
        std::snprintf(why, sizeof why, "worker ended by signal %d", exit_code - kExitSignal);
      else
        std::snprintf(why, sizeof why, "worker ended with exit code %d", exit_code);
      p.reason = why;
    }
  }
  p.state = o == Outcome::kPass ? PortState::kPass : o == Outcome::kFail ? PortState::kFail : PortState::kStopped;
  if (o == Outcome::kPass) ++p.pass, ++t.pass;
  if (o == Outcome::kFail && p.port_fault) ++t.port_faults;
  // A pager the admit gate refused was not written: nothing failed, though the port shows why it stands.
  if (o == Outcome::kFail && !p.port_fault && exit_code != kExitAdmitRefused) ++p.fail, ++t.fail;
  if (o == Outcome::kStopped) ++t.stopped;
  p.stop_sent = false;
  t.last_end_ms = now_ms;
  return o;
}

bool running(const PortLine& p) { return p.state == PortState::kRunning; }

// The last phase a worker reported stays until its next one: a result line leaves it.
bool data_begun(const PortLine& p) {
  return (p.phase == WorkPhase::kWriting && p.done > 0) || p.phase == WorkPhase::kStoring ||
         p.phase == WorkPhase::kVerifying;
}

std::string state_text(const PortLine& p) {
  switch (p.state) {
    case PortState::kIdle:
      return p.device.empty() && !p.reason.empty() ? fit(p.reason) : "idle";
    case PortState::kPass:
      return fit(p.reason.empty() ? "PASS" : "PASS " + p.reason);
    case PortState::kFail:
      return fit("FAIL " + (p.reason.empty() || p.result > link::kNoConnection ? p.result_text : p.reason));
    case PortState::kStopped:
      if (p.result < 0 && !p.reason.empty()) return fit("stopped: " + p.reason);
      return fit("stopped " + (p.result >= 0 ? p.result_text : std::string()));
    case PortState::kRunning:
      break;
  }
  // A port that has begun to send goes on to its verify: its progress says more than "stopping".
  if (p.stop_sent && !data_begun(p)) return "stopping";
  if (p.awaiting_swap && p.phase == WorkPhase::kConnecting) return "swap the pager";
  switch (p.phase) {
    case WorkPhase::kConnecting:
      return fit("connecting " + std::string(p.done, '.'));
    case WorkPhase::kStoring: {
      std::string s = "storing";
      if (p.spinner > 0) s += ' ', s += static_cast<char>(p.spinner);  // the form's spinner glyphs, CP437 1..6
      return s;
    }
    case WorkPhase::kWriting:
      return bar("writing", p.done, p.total);
    case WorkPhase::kVerifying:
      return bar("verifying", p.done, p.total);
    default:
      return job::kPhaseNames[static_cast<int>(p.phase)];
  }
}

std::string summary_text(const Totals& t) {
  const int n = t.pass + t.fail;
  char yield[16] = "-";
  if (n > 0) std::snprintf(yield, sizeof yield, "%.1f%%", 100.0 * t.pass / n);
  char rate[24] = "-";
  const long long span = t.last_end_ms - t.first_start_ms;
  if (t.pass > 0 && t.first_start_ms >= 0 && span > 0) std::snprintf(rate, sizeof rate, "%.0f", t.pass * 3600000.0 / span);
  char s[128];
  if (t.port_faults > 0)
    std::snprintf(s, sizeof s, "Total %d   PASS %d   FAIL %d   Port faults %d   Yield %s   Pagers per hour %s", n, t.pass,
                  t.fail, t.port_faults, yield, rate);
  else
    std::snprintf(s, sizeof s, "Total %d   PASS %d   FAIL %d   Yield %s   Pagers per hour %s", n, t.pass, t.fail, yield,
                  rate);
  return s;
}

char port_key(int i) { return i < 9 ? static_cast<char>('1' + i) : static_cast<char>('A' + i - 9); }

int port_of_key(int key) {
  if (key >= '1' && key <= '9') return key - '1';
  if (key >= 'a' && key <= 'g') key -= 'a' - 'A';
  if (key >= 'A' && key <= 'G') return 9 + key - 'A';
  return -1;
}

}  // namespace vantiro::gang
