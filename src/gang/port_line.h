// port_line.h: what the gang knows of one port, and the texts of its line and of the summary.
//
// Pure: the procedures here only change the structs they are given, so the
// screen and the tests see the same texts.
//
//   begin          a transfer starts on the port: running, nothing heard yet
//   apply          one event of its worker
//   finish         the worker has ended with exit code (128 + n for signal n); the outcome, counted
//   state_text     the state column, at most kStateWidth characters
//   outcome_text / summary_text   the totals row
//   port_key       the key that starts port i alone: '1'..'9', then 'A'..'G'
//   port_of_key    the port a key code starts, or -1
//   data_begun     its worker has said that the image's block has begun to go out: from there an
//                  interrupt no longer stops it, the write runs to its verify (cli/transfers.cpp)
#pragma once
#include <string>

#include "job/unstored.h"
#include "job/worker_protocol.h"

namespace vantiro::gang {

// A worker's lines are the job protocol's (job/worker_protocol.h).
using job::Event;
using job::EventKind;
using job::parse_event;
using job::WorkPhase;

constexpr int kMaxPorts = 16;
constexpr int kStateWidth = 31;
constexpr int kBarCells = 14;

// The station names each value (gang/station.cpp), checked against the last one here: a new value
// goes last, and the checks name it.
enum class PortState { kIdle, kRunning, kPass, kFail, kStopped };
enum class Outcome { kPass, kFail, kStopped, kSamePager };

struct PortLine {
  std::string spec;          // as given: path, COMn or usb:VID:PID[:SERIAL]
  std::string device;        // the path it resolved to last, or "" (then reason says why)
  PortState state = PortState::kIdle;
  WorkPhase phase = WorkPhase::kConnecting;
  int done = 0, total = 0, spinner = 0;
  std::string serial_no, capcode;  // programming now, or last programmed
  int result = -1;           // the last transfer's result, -1 before its result line
  std::string result_text;
  std::string reason;        // the last diagnostic of the current or last run: what a FAIL shows
  long long ms = 0;          // the last transfer's duration as its worker measured it
  bool stop_sent = false;    // a stop is asked: gone to its worker, or going once the worker has begun
  bool begun = false;        // its worker has taken the job, so a stop sent now is this job's
  bool awaiting_swap = false;  // its worker waits for the pager to be swapped before it writes
  std::string passed_serial, passed_capcode;  // what its latest PASS programmed: the next write skips that pager
  int pass = 0, fail = 0;
  job::Unstored unstored;    // rows its workers programmed that the record lost: its next write waits for them
  bool port_fault = false;   // the current or last run found the port unusable: no pager's FAIL
};

struct Totals {
  int pass = 0, fail = 0, stopped = 0;
  long long first_start_ms = -1;  // the first start of any port
  long long last_end_ms = -1;     // the latest end of any port
  int port_faults = 0;            // runs that found their port unusable, apart from the FAILs and the yield
};

void begin(PortLine& p, Totals& t, long long now_ms);
void apply(PortLine& p, const Event& e);
Outcome finish(PortLine& p, Totals& t, int exit_code, long long now_ms);
bool running(const PortLine& p);
bool data_begun(const PortLine& p);
std::string state_text(const PortLine& p);
std::string summary_text(const Totals& t);
char port_key(int i);
int port_of_key(int key);

}  // namespace vantiro::gang
