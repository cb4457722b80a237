// capcode_fixture.h: a pager image, rule letters and capcode list set up from one table row.
//
// Pager describes a state the capcode procedures start from or must end in:
// the six capcodes, the six letters, the SET bits and bytes 115..118. load()
// puts it into the list, the settings and the image (slot bytes through
// capcode_change, so invalid capcodes leave zero bytes); the expect helpers
// compare the result with a row. case_name() and keys_text() give table
// rows stable, readable test names and printed values.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "case_name.h"
#include "editor/cursor.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "image/program_name.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "screen_keys.h"
#include "shell/reset_all.h"
#include "temp_dir.h"
#include "ui/alerts.h"
#include "ui/line_input.h"

namespace vantiro::testing {

using Caps = std::array<int32_t, 6>;

struct Pager {
  Caps c;
  const char* letters;  // six letters, slot 0 first
  int set2;             // bit k: slot k in set 2
  int b115, b116, b117, b118;
};

// Typed keys for a test's description: printable runs quoted, Esc and Enter by
// name. No backslash escapes: CTest puts the printed value into the test's name.
inline std::string keys_text(const std::string& keys) {
  std::string out;
  bool quoted = false;
  for (char c : keys) {
    if (std::isprint(static_cast<unsigned char>(c))) {
      if (!quoted) out += out.empty() ? "'" : " '";
      quoted = true;
      out.push_back(c);
      continue;
    }
    if (quoted) out += '\'';
    quoted = false;
    if (!out.empty()) out += ' ';
    if (c == ui::kEsc) {
      out += "Esc";
    } else if (c == ui::kEnter) {
      out += "Enter";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  if (quoted) out += '\'';
  return out;
}

inline void load(const Pager& p) {
  image::reset();
  for (int k = 0; k < 6; ++k) {
    capcode::capcode[k] = p.c[k];
    settings::current.rules[k] = static_cast<unsigned char>(p.letters[k]);
    image::data_wri[image::kSlotAttr + k] = 1 | (((p.set2 >> k) & 1) << 1);
  }
  image::data_wri[115] = p.b115;
  image::data_wri[116] = p.b116;
  image::data_wri[117] = p.b117;
  image::data_wri[118] = p.b118;
  capcode::capcode_change();
}

inline Caps list() {
  Caps c;
  for (int k = 0; k < 6; ++k) c[k] = capcode::capcode[k];
  return c;
}

// What the image's slot bytes decode to; the list itself is left as it was.
inline Caps decoded() {
  Caps keep = list();
  capcode::capcode_convert();
  Caps c = list();
  for (int k = 0; k < 6; ++k) capcode::capcode[k] = keep[k];
  return c;
}

inline std::string letters() {
  std::string s;
  for (int r : settings::current.rules) s.push_back(static_cast<char>(r & 0xFF));
  return s;
}

inline std::array<int, 4> bytes_115_118() {
  return {image::byte(115), image::byte(116), image::byte(117), image::byte(118)};
}

inline std::vector<int> image_bytes() { return std::vector<int>(image::data_wri, image::data_wri + 128); }

class CapcodeTest : public ::testing::Test {
 protected:
  SnapshotKeyboard keys;
  TempDir dir;

  void SetUp() override {
    platform::install_doubles();
    platform::install(nullptr, &keys, nullptr, nullptr, nullptr);
    shell::reset_all();
    image::set_file_name("/opt/station/vantiro.exe");
  }

  void press(int key) { keys.press(key); }
  void type(const char* text) { keys.type(text); }
};

}  // namespace vantiro::testing
