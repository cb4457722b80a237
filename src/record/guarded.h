// guarded.h: the identity fields the guard keeps unique among PASS rows.
#pragma once
#include <string>

namespace vantiro::record {

struct Guarded {
  const char* kind;    // claims.kind, also the clash field
  const char* column;  // the records column PASS rows hold it in
};
inline constexpr Guarded kGuarded[] = {{"serial_no", "serial_no"}, {"capcode", "cap0"}};

// For kGuarded[g]: the condition that a row holding the value (as $N) is newer than its last release. A
// serial number is never released, so only the capcode has one; "" for the serial number.
inline std::string unreleased(int g, int n) {
  if (g == 0) return "";
  const std::string v = "$" + std::to_string(n);
  return " AND id > (SELECT COALESCE(MAX(id), 0) FROM records WHERE operation = 'release' AND cap0 = " + v + ")";
}

// For a row of records holding kGuarded[g]: a capcode handed out before its release is no longer held.
inline std::string not_released(int g) {
  if (g == 0) return "";
  return " AND id > (SELECT COALESCE(MAX(rel.id), 0) FROM records rel WHERE rel.operation = 'release' AND "
         "rel.cap0 = records.cap0)";
}

}  // namespace vantiro::record
