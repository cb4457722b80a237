// screen_keys.h: screen copies and a keyboard that takes them, for tests that drive boxes and menus.
//
//   Screen / snapshot   a copy of all 80x25 cells
//   same / at / text_of compare copies, read one cell or a run of characters from one
//   SnapshotKeyboard    scripted keys; keeps the screen as it was when each key was taken,
//                       so a test can see what a box or banner showed while it waited
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/test_doubles.h"

namespace vantiro::testing {

using Screen = std::array<platform::Cell, platform::kRows * platform::kCols>;

inline Screen snapshot() {
  Screen s;
  std::memcpy(s.data(), platform::cells, sizeof platform::cells);
  return s;
}

inline bool same(const Screen& a, const Screen& b) { return std::memcmp(a.data(), b.data(), sizeof(Screen)) == 0; }

inline const platform::Cell& at(const Screen& s, int x, int y) { return s[(y - 1) * platform::kCols + (x - 1)]; }

inline std::string text_of(const Screen& s, int x, int y, int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t.push_back(static_cast<char>(at(s, x + i, y).ch));
  return t;
}

class SnapshotKeyboard : public platform::ScriptedKeyboard {
 public:
  std::vector<Screen> shots;  // shots[k]: the screen when key k was taken
  int take_key() override {
    shots.push_back(snapshot());
    return ScriptedKeyboard::take_key();
  }
};

}  // namespace vantiro::testing
