// worker_protocol.cpp: a worker's events as JSON lines, and back.
//
// Numbers are read only when they are integers in range; a field of the wrong
// type leaves its default, so a worker of another version degrades to a line
// that shows less, never to a wrong state.
#include "job/worker_protocol.h"

#include "link/transfer.h"
#include "platform/text.h"

namespace vantiro::job {

namespace {

constexpr long long kMaxCount = 1 << 20;  // above any block or attempt count; keeps percentages in int
constexpr const char* kResultPhase = "result";
constexpr const char* kErrorPhase = "error";
constexpr const char* kNoticePhase = "notice";
constexpr const char* kIdentityPhase = "identity";
constexpr const char* kSteppedPhase = "stepped";
constexpr const char* kRowPhase = "row";
constexpr const char* kEndPhase = "end";
constexpr const char* kBegunPhase = "begun";

// The fallback covers a missing key, a non-integer and a value outside lo..hi. An unsigned value
// above the signed range turns negative in the conversion, and the callers' lo of 0 rejects it.
long long number(const nlohmann::json& j, const char* key, long long fallback, long long lo, long long hi) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return fallback;
  const long long v = it->get<long long>();
  return v < lo || v > hi ? fallback : v;
}

std::string text(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Indent -1 prints without line breaks and the dump escapes those inside strings, so the one
// newline is the line's end. The replace handler keeps invalid UTF-8 from throwing.
std::string json_line(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string progress_line(const link::Progress& p) {
  nlohmann::ordered_json j;
  j["phase"] = kPhaseNames[static_cast<int>(p.phase)];
  if (p.phase == link::Phase::storing) {
    j["spinner"] = p.spinner;
  } else {
    j["done"] = p.done;
    j["total"] = p.total;
    // Left out at total 0, which would divide by zero; 58 of 129 gives 5800 / 129 = 44, rounded
    // down.
    if (p.total > 0) j["percent"] = p.done * 100 / p.total;
  }
  return json_line(j);
}

// Both go as strings, since a number would lose leading zeros: "00042" would come back as 42.
std::string identity_line(const std::string& serial_no, const std::string& capcode) {
  nlohmann::ordered_json j;
  j["phase"] = kIdentityPhase;
  j["serial_no"] = serial_no;
  j["capcode"] = capcode;
  return json_line(j);
}

std::string stepped_line(const std::string& serial_no, const std::string& capcode, const std::string& image_hex) {
  nlohmann::ordered_json j;
  j["phase"] = kSteppedPhase;
  j["serial_no"] = serial_no;
  j["capcode"] = capcode;
  j["image"] = image_hex;
  return json_line(j);
}

std::string result_line(int result, long long ms) {
  nlohmann::ordered_json j;
  j["phase"] = kResultPhase;
  j["result"] = result;
  j["text"] = link::result_text(result);
  j["ms"] = ms;
  return json_line(j);
}

std::string said_line(bool fault, const std::string& text) {
  nlohmann::ordered_json j;
  j["phase"] = fault ? kErrorPhase : kNoticePhase;
  j["text"] = text;
  return json_line(j);
}

// The phase stays that of any error; the extra flag alone tells a port fault, and parse_event
// takes its absence as false.
std::string port_fault_line(const std::string& text) {
  nlohmann::ordered_json j;
  j["phase"] = kErrorPhase;
  j["text"] = text;
  j["port_fault"] = true;
  return json_line(j);
}

std::string row_line(const nlohmann::ordered_json& entry) {
  nlohmann::ordered_json j;
  j["phase"] = kRowPhase;
  j["entry"] = entry;
  return json_line(j);
}

std::string begun_line() {
  nlohmann::ordered_json j;
  j["phase"] = kBegunPhase;
  return json_line(j);
}

std::string end_line(int code) {
  nlohmann::ordered_json j;
  j["phase"] = kEndPhase;
  j["code"] = code;
  return json_line(j);
}

std::string job_line(const WorkerJob& job) {
  // Starts from an empty object because a default json dumps as null, which parse_job refuses: a
  // job with nothing set is {}.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!job.unless_same.empty()) j["unless_same"] = job.unless_same;
  if (job.after_swap) j["after_swap"] = true;
  return json_line(j);
}

bool parse_job(std::string_view line, WorkerJob* job) {
  *job = WorkerJob{};
  const nlohmann::json j = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  job->unless_same = text(j, "unless_same");
  // contains goes first: operator[] on a const json needs the key to exist.
  job->after_swap = j.contains("after_swap") && j["after_swap"].is_boolean() && j["after_swap"].get<bool>();
  return true;
}

// kind stays kOther until a line has passed its branch's checks, so a return part way yields an
// event that changes nothing. A notice has no branch and ends as kOther too.
Event parse_event(std::string_view line) {
  Event e;
  const nlohmann::json j = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return e;
  const std::string phase = text(j, "phase");
  if (phase == kResultPhase) {
    // The fallback -1 lies outside the accepted range, so it marks a missing or invalid number,
    // and such a line is not reported as a result.
    e.result = static_cast<int>(number(j, "result", -1, 0, link::kResultCount - 1));
    if (e.result < 0) return e;
    e.kind = EventKind::kResult;
    e.text = text(j, "text");
    e.ms = number(j, "ms", 0, 0, 1LL << 40);
    return e;
  }
  if (phase == kBegunPhase) {
    e.kind = EventKind::kBegun;
    return e;
  }
  if (phase == kEndPhase) {
    // An exit status fits in 0 to 255; without a valid code the line does not count as the job's
    // end.
    e.result = static_cast<int>(number(j, "code", -1, 0, 255));
    if (e.result >= 0) e.kind = EventKind::kEnd;
    return e;
  }
  if (phase == kErrorPhase) {
    e.kind = EventKind::kError;
    e.text = text(j, "text");
    e.port_fault = j.contains("port_fault") && j["port_fault"].is_boolean() && j["port_fault"].get<bool>();
    return e;
  }
  if (phase == "unstored" && j.contains("entry") && j["entry"].is_object()) {
    e.kind = EventKind::kUnstored;
    e.entry = j["entry"];
    return e;
  }
  if (phase == kRowPhase && j.contains("entry") && j["entry"].is_object()) {
    e.kind = EventKind::kRow;
    e.entry = j["entry"];
    return e;
  }
  if (phase == kSteppedPhase) {
    const std::string hex = text(j, "image");
    // Checked before kind is set: an image of the wrong length or with a non-hex character drops
    // the whole line, identity included.
    if (!platform::is_hex(hex, 256)) return e;
    e.kind = EventKind::kStepped;
    e.serial_no = text(j, "serial_no");
    e.capcode = text(j, "capcode");
    e.image = hex;
    return e;
  }
  if (phase == kIdentityPhase) {
    e.kind = EventKind::kIdentity;
    e.serial_no = text(j, "serial_no");
    e.capcode = text(j, "capcode");
    return e;
  }
  // The index in kPhaseNames becomes the WorkPhase value, so both must keep the same order; the
  // header's static_asserts compare just their counts.
  for (size_t i = 0; i < std::size(kPhaseNames); ++i) {
    if (phase != kPhaseNames[i]) continue;
    e.kind = EventKind::kPhase;
    e.phase = static_cast<WorkPhase>(i);
    e.done = static_cast<int>(number(j, "done", 0, 0, kMaxCount));
    e.total = static_cast<int>(number(j, "total", 0, 0, kMaxCount));
    // 130 of 129 becomes 129, keeping a percentage at 100 at most; with total 0, done is left as
    // it is.
    if (e.done > e.total && e.total > 0) e.done = e.total;
    e.spinner = static_cast<int>(number(j, "spinner", 0, 0, 6));
    return e;
  }
  return e;
}

}  // namespace vantiro::job
