// phases.h: the phases of a transfer, the one table of what each is called where.
//
//   kPhases      by Phase: its text (17 columns, as row 25 shows it from column 50; the headless
//                progress line says it without the trailing blanks), whether row 25 shows it, and
//                its name in the worker protocol and the station's events
//   phase_text   row 25's text of each phase; null for the version query, which row 25 shows not
//                as a phase but as the pager's own text from column 4
//   phase_name   the name of each phase in the worker protocol
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

namespace vantiro::link {

enum class Phase { connecting, reading, sending, storing, verifying, version };

struct PhaseRow {
  Phase phase;
  const char* text;
  bool on_row25;
  const char* name;
};

inline constexpr PhaseRow kPhases[] = {
    {Phase::connecting, "Pager connecting ", true, "connecting"},
    {Phase::reading, "EEPROM reading   ", true, "reading"},
    {Phase::sending, "Send write data  ", true, "writing"},
    {Phase::storing, "EEPROM writing   ", true, "storing"},
    {Phase::verifying, "EEPROM verifying ", true, "verifying"},
    {Phase::version, "Pager version    ", false, "version"},
};
inline constexpr int kPhaseCount = static_cast<int>(std::size(kPhases));
static_assert(static_cast<int>(Phase::version) + 1 == kPhaseCount, "one row per phase");

namespace detail {
constexpr bool phases_in_order() {
  for (int k = 0; k < kPhaseCount; ++k)
    if (static_cast<int>(kPhases[k].phase) != k) return false;
  return true;
}
constexpr std::array<const char*, kPhaseCount> phase_texts() {
  std::array<const char*, kPhaseCount> out{};
  for (int k = 0; k < kPhaseCount; ++k) out[k] = kPhases[k].on_row25 ? kPhases[k].text : nullptr;
  return out;
}
constexpr std::array<const char*, kPhaseCount> phase_names() {
  std::array<const char*, kPhaseCount> out{};
  for (int k = 0; k < kPhaseCount; ++k) out[k] = kPhases[k].name;
  return out;
}
}  // namespace detail
static_assert(detail::phases_in_order(), "kPhases is indexed by its phase");

inline constexpr std::array<const char*, kPhaseCount> phase_text = detail::phase_texts();
inline constexpr std::array<const char*, kPhaseCount> phase_name = detail::phase_names();

}  // namespace vantiro::link
