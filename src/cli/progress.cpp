// progress.cpp: the link's progress hook turned into lines on stderr.
//
// The texts, marks and spinner are those of row 25, so an operator who knows
// the form reads the command line at a glance. stderr is unbuffered: every
// line leaves at once, between two bytes of the transfer.
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "link/transfer.h"
#include "platform/cp437.h"
#include "platform/real_backends.h"
#include "platform/text.h"
#include "record/record.h"

namespace vantiro::cli {

namespace {

// Machine names of the link's phases, in its order.
constexpr const char* kPhaseNames[6] = {"connecting", "reading", "writing", "storing", "verifying", "version"};
constexpr const char* kVersionText = "Pager version    ";  // row 25 has no text for it
constexpr int kBarCells = 10;

ProgressMode mode = ProgressMode::text;
bool on_tty = false;
bool shown = false;       // a line stands on stderr that is not finished yet
int last_phase = -1;
std::string line;         // the text display of the latest event

std::string trimmed(const char* s) {
  std::string t = s;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::string render(const link::Progress& p) {
  const int ph = static_cast<int>(p.phase);
  std::string t = trimmed(link::phase_text[ph] ? link::phase_text[ph] : kVersionText);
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
  if (line.empty()) return;
  if (on_tty) put("\r" + line + "\033[K\n");
  else put(line + "\n");
  line.clear();
  shown = false;
}

void hook(const link::Progress& p) {
  const int ph = static_cast<int>(p.phase);
  if (mode == ProgressMode::json) {
    nlohmann::ordered_json j;
    j["phase"] = kPhaseNames[ph];
    if (p.phase == link::Phase::storing) {
      j["spinner"] = p.spinner;
    } else {
      j["done"] = p.done;
      j["total"] = p.total;
      if (p.total > 0) j["percent"] = p.done * 100 / p.total;
    }
    put(json_line(j));
    return;
  }
  if (mode != ProgressMode::text) return;
  if (ph != last_phase) finish_line();
  last_phase = ph;
  std::string next = render(p);
  if (next == line) return;
  line = next;
  if (on_tty) {
    put("\r" + line + "\033[K");
    shown = true;
  }
}

// A write's hook: the block's first byte has gone out. The link sends the
// rest without a look at the keyboard, so the pager will hold the whole
// image; an interrupt from here on must wait for the verify to say so.
void holding_hook(const link::Progress& p) {
  if (p.phase == link::Phase::sending && p.done > 0) platform::hold_interrupts(true);
  hook(p);
}

}  // namespace

void set_progress_mode(ProgressMode m) { mode = m; }

std::string json_line(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void progress_begin(bool holding) {
  on_tty = isatty(STDERR_FILENO) == 1;
  shown = false;
  last_phase = -1;
  line.clear();
  link::set_progress_hook(holding ? holding_hook : mode == ProgressMode::quiet ? nullptr : hook);
}

void progress_end(int result, long long ms) {
  link::set_progress_hook(nullptr);
  const char* text = result >= 0 && result < 8 ? link::error_msg[result] : "";
  const bool good = result == link::kReadEnd || result == link::kWriteEnd;
  if (mode == ProgressMode::json) {
    nlohmann::ordered_json j;
    j["phase"] = "result";
    j["result"] = result;
    j["text"] = text;
    j["ms"] = ms;
    put(json_line(j));
    return;
  }
  if (mode == ProgressMode::text) finish_line();
  if (mode == ProgressMode::text || !good) put(std::string(text) + "\n");
}

void progress_identity() {
  if (mode != ProgressMode::json) return;
  record::Entry e;
  record::take_identity(e);
  nlohmann::ordered_json j;
  j["phase"] = "identity";
  j["serial_no"] = e.serial_no;
  j["capcode"] = e.capcodes[0];
  put(json_line(j));
}

namespace {

void say(const char* json_phase, const std::string& text) {
  if (mode == ProgressMode::json) {
    nlohmann::ordered_json j;
    j["phase"] = json_phase;
    j["text"] = text;
    put(json_line(j));
    return;
  }
  if (shown) finish_line();
  // Paths and device texts come from outside: no control character reaches the terminal.
  put("vantiro: " + platform::printable(text) + "\n");
}

}  // namespace

void diag(const std::string& text) { say("error", text); }

void notice(const std::string& text) { say("notice", text); }

}  // namespace vantiro::cli
