// editor_fixture.h: a fresh editor on test doubles, and expected screen rows for the form tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "editor/cursor.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"
#include "ui/line_input.h"

namespace vantiro::testing {

class EditorTest : public ::testing::Test {
 protected:
  platform::Doubles* d = nullptr;

  void SetUp() override {
    d = &platform::install_doubles();
    shell::reset_all();
  }

  static void set_bytes(int first, const std::vector<int>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) image::data_wri[first + static_cast<int>(i)] = bytes[i];
  }
};

// One item of an expected row: text from column x, every cell of it in attr (-1: attribute not checked).
struct Piece {
  int x;
  std::string text;
  int attr = -1;
};

// A whole screen row: the pieces, blanks everywhere else.
struct ExpectedRow {
  int y;
  std::vector<Piece> pieces;
};

inline std::string row_text(const ExpectedRow& r) {
  std::string t(platform::kCols, ' ');
  for (const Piece& p : r.pieces) t.replace(static_cast<size_t>(p.x - 1), p.text.size(), p.text);
  return t;
}

inline void expect_rows(const std::vector<ExpectedRow>& rows) {
  for (const ExpectedRow& r : rows) {
    EXPECT_EQ(platform::screen_text(r.y), row_text(r)) << "row " << r.y;
    for (const Piece& p : r.pieces) {
      if (p.attr < 0) continue;
      for (size_t i = 0; i < p.text.size(); ++i) {
        const int x = p.x + static_cast<int>(i);
        EXPECT_EQ(platform::screen_attr(x, r.y), p.attr) << "attribute at (" << x << ", " << r.y << ")";
      }
    }
  }
}

inline int count_attr(uint8_t attr) {
  int n = 0;
  for (auto& row : platform::cells)
    for (auto& c : row) n += c.attr == attr;
  return n;
}

}  // namespace vantiro::testing
