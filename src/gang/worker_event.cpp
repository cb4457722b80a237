// worker_event.cpp: a worker's JSON line as an Event.
//
// Numbers are read only when they are integers in range; a field of the wrong
// type leaves its default, so a worker of another version degrades to a line
// that shows less, never to a wrong state.
#include "gang/worker_event.h"

#include <iterator>
#include <nlohmann/json.hpp>

namespace vantiro::gang {

namespace {

static_assert(std::size(kWorkPhaseNames) == static_cast<size_t>(WorkPhase::kCount), "one name per phase");

constexpr long long kMaxCount = 1 << 20;  // above any block or attempt count; keeps percentages in int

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

Event parse_event(std::string_view line) {
  Event e;
  const nlohmann::json j = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return e;
  const std::string phase = text(j, "phase");
  if (phase == "result") {
    e.result = static_cast<int>(number(j, "result", -1, 0, 7));
    if (e.result < 0) return e;
    e.kind = EventKind::kResult;
    e.text = text(j, "text");
    e.ms = number(j, "ms", 0, 0, 1LL << 40);
    return e;
  }
  if (phase == "error") {
    e.kind = EventKind::kError;
    e.text = text(j, "text");
    return e;
  }
  if (phase == "identity") {
    e.kind = EventKind::kIdentity;
    e.serial_no = text(j, "serial_no");
    e.capcode = text(j, "capcode");
    return e;
  }
  for (size_t i = 0; i < std::size(kWorkPhaseNames); ++i) {
    if (phase != kWorkPhaseNames[i]) continue;
    e.kind = EventKind::kPhase;
    e.phase = static_cast<WorkPhase>(i);
    e.done = static_cast<int>(number(j, "done", 0, 0, kMaxCount));
    e.total = static_cast<int>(number(j, "total", 0, 0, kMaxCount));
    if (e.done > e.total && e.total > 0) e.done = e.total;
    e.spinner = static_cast<int>(number(j, "spinner", 0, 0, 6));
    return e;
  }
  return e;
}

}  // namespace vantiro::gang
