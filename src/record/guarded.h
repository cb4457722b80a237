// guarded.h: the identity fields the guard keeps unique among PASS rows.
#pragma once

namespace vantiro::record {

struct Guarded {
  const char* kind;    // claims.kind, also the clash field
  const char* column;  // the records column PASS rows hold it in
};
inline constexpr Guarded kGuarded[] = {{"serial_no", "serial_no"}, {"capcode", "cap0"}};

}  // namespace vantiro::record
