// form_tables.cpp: compile-time checks that the form's tables agree with each other.
#include "editor/form_tables.h"

namespace vantiro::editor {
namespace {

constexpr int length(const char* s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// Every option's values land inside omnibus_opt, every label fills the
// 17 columns before " : ", and the rows past a page's end stay unused.
constexpr bool tables_agree() {
  for (int p = 0; p < kOmniPages; ++p) {
    for (int r = 0; r < 18; ++r) {
      const OmnibusOption& o = omn[p][r];
      if (r < mn_max[p]) {
        if (o.byte < 110 || o.byte > 121 || o.mask + o.base >= 48) return false;
        if (o.mask != 1 && o.mask != 3 && o.mask != 7 && o.mask != 15) return false;
        if (r >= 16 || length(omnibus_msg[p][r]) != 17) return false;
      } else if (o.byte || o.shift || o.mask || o.base) {
        return false;
      }
    }
  }
  return true;
}

static_assert(tables_agree());
static_assert(mn_max[1] <= 16, "omnibus rows 5..20 hold at most 16 options");

}  // namespace
}  // namespace vantiro::editor
