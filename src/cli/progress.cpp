// progress.cpp: the link's progress hook turned into lines on stderr.
//
// The texts, marks and spinner are those of row 25, so an operator who knows
// the form reads the command line at a glance. stderr is unbuffered: every
// line leaves at once, between two bytes of the transfer.
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "image/pager_image.h"
#include "job/unstored.h"
#include "record/entry_json.h"
#include "job/worker_protocol.h"
#include "link/transfer.h"
#include "platform/devices.h"
#include "platform/cp437.h"
#include "platform/text.h"
#include "record/record.h"

namespace vantiro::cli {

namespace {

constexpr int kBarCells = 10;

// A gang's worker: its gang draws one line for the port at a bounded rate,
// and a line per byte would cost both processes a system call and a wake-up
// for every byte. So the worker says when a phase begins, when the data begin
// to go out (from then on a stop is held), and otherwise at most every kPaceMs.
constexpr long long kPaceMs = 100;

// The one stderr of the process and what stands on it: its state is the stream's, as a
// terminal's is, so there is one of it.
struct Display {
  ProgressMode mode = ProgressMode::text;
  bool paced = false;
  bool on_tty = false;
  bool shown = false;       // a line stands on stderr that is not finished yet
  int last_phase = -1;
  int last_done = 0;        // paced json: the done of the last line printed, and when it was
  long long last_ms = 0;
  std::string line;         // the text display of the latest event
};
Display display;

std::string trimmed(const char* s) {
  std::string t = s;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::string render(const link::Progress& p) {
  const int ph = static_cast<int>(p.phase);
  std::string t = trimmed(link::kPhases[ph].text);
  if (p.phase == link::Phase::connecting) {
    t += ' ';
    t += std::string(p.done, '.');
  } else if (p.phase == link::Phase::storing) {
    if (p.spinner > 0) {
      const uint8_t glyph = static_cast<uint8_t>(p.spinner);
      t += ' ' + platform::cp437_utf8(&glyph, 1);
    }
  } else if (p.total > 0) {
    const int pct = p.done * 100 / p.total;
    const int cells = p.done * kBarCells / p.total;
    char tail[32];
    std::snprintf(tail, sizeof tail, "] %d%%", pct);
    t += " [" + std::string(cells, '#') + std::string(kBarCells - cells, '.') + tail;
  }
  return t;
}

void put(const std::string& s) { std::fputs(s.c_str(), stderr); }

// The finished line of a phase: in place on a terminal, else printed now.
void finish_line() {
  if (display.line.empty()) return;
  if (display.on_tty) put("\r" + display.line + "\033[K\n");
  else put(display.line + "\n");
  display.line.clear();
  display.shown = false;
}

}  // namespace

void progress_event(const link::Progress& p) {
  const int ph = static_cast<int>(p.phase);
  if (display.mode == ProgressMode::json) {
    if (display.paced) {
      const long long now = platform::now_ms();
      const bool news = ph != display.last_phase || (display.last_done == 0 && p.done > 0);
      if (!news && now - display.last_ms < kPaceMs) return;
      display.last_phase = ph;
      display.last_done = p.done;
      display.last_ms = now;
    }
    put(job::progress_line(p));
    return;
  }
  if (display.mode != ProgressMode::text) return;
  if (ph != display.last_phase) finish_line();
  display.last_phase = ph;
  std::string next = render(p);
  if (next == display.line) return;
  display.line = next;
  if (display.on_tty) {
    put("\r" + display.line + "\033[K");
    display.shown = true;
  }
}

void set_progress_mode(ProgressMode m) { display.mode = m; }

void set_progress_paced(bool on) { display.paced = on; }

std::string json_line(const nlohmann::ordered_json& j) { return job::json_line(j); }

void progress_begin() {
  display.on_tty = isatty(STDERR_FILENO) == 1;
  display.shown = false;
  display.last_phase = -1;
  display.last_done = 0;
  display.last_ms = 0;
  display.line.clear();
}

void progress_end(int result, long long ms) {
  if (display.mode == ProgressMode::json) {
    put(job::result_line(result, ms));
    return;
  }
  if (display.mode == ProgressMode::text) finish_line();
  // Nothing ran to a result (the pager in the cradle was left alone): the reason follows instead.
  if (result == link::kNoError) return;
  if (display.mode == ProgressMode::text || !link::went_through(result)) put(std::string(link::result_text(result)) + "\n");
}

void progress_identity() {
  if (display.mode != ProgressMode::json) return;
  record::Entry e;
  record::take_identity(e);
  put(job::identity_line(e.serial_no, e.capcodes[0]));
}

void progress_stepped() {
  if (display.mode != ProgressMode::json) return;
  record::Entry e;
  record::take_identity(e);
  put(job::stepped_line(e.serial_no, e.capcodes[0], platform::hex_text(image::data_wri, image::kImageBytes)));
}

void progress_written(const std::string& text) {
  if (display.mode == ProgressMode::text) put(platform::printable(text) + "\n");
}

void progress_unstored(const record::Entry& e) {
  if (display.mode == ProgressMode::json) put(job::unstored_line(e));
}

void progress_row(const record::Entry& e) {
  if (display.mode == ProgressMode::json && display.paced) put(job::row_line(record::entry_json(e, false)));
}

namespace {

void say(bool fault, const std::string& text) {
  if (display.mode == ProgressMode::json) {
    put(job::said_line(fault, text));
    return;
  }
  if (display.shown) finish_line();
  // Paths and device texts come from outside: no control character reaches the terminal.
  put("vantiro: " + platform::printable(text) + "\n");
}

}  // namespace

void diag(const std::string& text) { say(true, text); }

void port_fault(const std::string& text) {
  if (display.mode == ProgressMode::json)
    put(job::port_fault_line(text));
  else
    say(true, text);
}

void notice(const std::string& text) { say(false, text); }

}  // namespace vantiro::cli
