// worker_protocol.h: the lines a headless transfer prints in its json progress
// mode, and the gang's reading of them; one side of each here.
//
// A gang runs each port as a worker for its whole run: this program run again as
//   write --step <kWorkerFlag> <kJobsFlag> --progress=json --port=DEV -d N [--trace=TRACE] [--order NAME]
//         [<kOperatorFlag>=NAME] -- IMAGE
// which keeps its port and its record connection, and takes one pager's write
// per line on its stdin (job_line), with what differs from one pager to the next:
//   {"unless_same":"54321:0004242","after_swap":true}
// It ends at the end of its stdin. For each job it prints one JSON object per line on stderr:
//   {"phase":"begun"}    the job is taken: a stop (SIGINT) from here on is this job's, and one that
//        came before it, meant for the job before, is forgotten. So the gang sends a job's stop only
//        once this line is read, and a stop that crossed the job's end line changes nothing
//   {"phase":"writing","done":58,"total":129,"percent":44}    a link phase (names: kPhaseNames)
//   {"phase":"storing","spinner":3}
//   {"phase":"identity","serial_no":"00042","capcode":"0001234"}
//   {"phase":"stepped","serial_no":"00043","capcode":"0001235","image":HEX}   after a PASS: the next
//        pager's image (256 hex digits), which the gang keeps as its master when it is the furthest on
//   {"phase":"result","result":7,"text":"Data write end","ms":3120}
//   {"phase":"error","text":TEXT} / {"phase":"notice","text":TEXT}
//   {"phase":"error","text":TEXT,"port_fault":true}   the port could not be used: no pager's FAIL
//   {"phase":"unstored","entry":{...}}   a row the record did not take (job/unstored.h)
//   {"phase":"row","entry":{...}}   the write's row as appended, in record list --json's keys (its
//        id 0 when it waits in the spool)
//   {"phase":"end","code":0}   the job is over, with the exit code write would have ended with
// Anything else on the pipe (a stray line, a line cut short by a crash) reads
// as kOther and changes nothing.
//
//   job_line / parse_job   one job as its line, newline included, and back (false on a line that is no job)
//   begun_line / progress_line / identity_line / stepped_line / result_line / said_line / row_line / end_line   one
//                 line, newline included
//   json_line     any object as one line; bytes that are not UTF-8 become U+FFFD
//   parse_event   one line, without its newline, as an Event; never throws
#pragma once
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "link/line.h"

namespace vantiro::job {

// The worker's flag: a gang's write, recorded in factory mode. Not a user's, so --help leaves it out.
inline constexpr const char* kWorkerFlag = "--factory";
// The operator a gang was told at its start, for its workers' rows: an argument, since nothing changes the
// environment a worker inherits. Not a user's either.
inline constexpr const char* kOperatorFlag = "--operator";
// A worker that takes job after job on its stdin. Not a user's either.
inline constexpr const char* kJobsFlag = "--jobs";

// What one pager's write asks beyond the worker's own arguments.
struct WorkerJob {
  std::string unless_same;  // SERIAL:CAPCODE the port passed last: read first, write nothing into that pager
  bool after_swap = false;  // first wait until the pager is gone and another answers
};

// The transfer phases in the order the link reports them (link::Phase); the names are those of the lines.
enum class WorkPhase { kConnecting, kReading, kWriting, kStoring, kVerifying, kVersion, kCount };
inline constexpr const auto& kPhaseNames = link::phase_name;
static_assert(std::size(kPhaseNames) == static_cast<size_t>(WorkPhase::kCount), "one name per phase");
static_assert(static_cast<int>(WorkPhase::kCount) == link::kPhaseCount, "one work phase per link phase");

enum class EventKind {
  kOther,       // not a line the gang knows
  kBegun,       // the worker has taken the job: a stop may go to it now
  kPhase,       // connecting, writing, storing, verifying (and reading, version): where the transfer is
  kIdentity,    // the serial number and slot-0 capcode this write programs
  kStepped,     // the image stepped on after a PASS, for the next pager
  kResult,      // the transfer's result, 0..7, its text and duration
  kError,       // a diagnostic: the port's open reason, a record notice, a usage error
  kUnstored,    // a row of this write that neither the store nor the spool took; entry holds it
  kRow,         // the write's row as appended; entry holds it
  kEnd,         // the job is over; result holds its exit code
};

struct Event {
  EventKind kind = EventKind::kOther;
  WorkPhase phase = WorkPhase::kConnecting;  // kPhase
  int done = 0, total = 0, spinner = 0;      // kPhase: bytes (connecting: attempts); storing: 1..6
  int result = -1;                           // kResult; kEnd: the exit code
  long long ms = 0;                          // kResult
  std::string text;                          // kResult, kError
  std::string serial_no, capcode;            // kIdentity, kStepped, as the form shows them ("00042", "0001234")
  std::string image;                         // kStepped: 256 hex digits
  nlohmann::json entry;                      // kUnstored: the row as record's JSON, uuid included; kRow: without
  bool port_fault = false;                   // kError: the port could not be used
};

std::string json_line(const nlohmann::ordered_json& j);
std::string begun_line();
std::string progress_line(const link::Progress& p);
std::string identity_line(const std::string& serial_no, const std::string& capcode);
std::string result_line(int result, long long ms);
std::string stepped_line(const std::string& serial_no, const std::string& capcode, const std::string& image_hex);
std::string said_line(bool fault, const std::string& text);  // an error, else a notice (which the gang passes over)
std::string port_fault_line(const std::string& text);        // the error of a port that could not be used
std::string row_line(const nlohmann::ordered_json& entry);
std::string end_line(int code);
std::string job_line(const WorkerJob& job);
bool parse_job(std::string_view line, WorkerJob* job);
Event parse_event(std::string_view line);

}  // namespace vantiro::job
