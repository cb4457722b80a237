// shell_fixture.h: a station on test doubles in a fresh folder, for the shell and option tests.
//
// The keyboard keeps a copy of the screen at every key it hands out, so a
// test can see what a box or banner showed while it waited for that key.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "editor/cursor.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "options/option_menu.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "screen_keys.h"
#include "shell/reset_all.h"
#include "shell/station.h"
#include "temp_dir.h"
#include "ui/alerts.h"
#include "ui/function_bar.h"
#include "ui/line_input.h"
#include "ui/wait_timer.h"

namespace vantiro::testing {

inline constexpr const char* kArgv0 = "/opt/station/vantiro.exe";

class StationTest : public ::testing::Test {
 protected:
  platform::Doubles* d = nullptr;
  SnapshotKeyboard keys;
  TempDir dir;

  void SetUp() override {
    d = &platform::install_doubles();
    platform::install(nullptr, &keys, nullptr, nullptr, nullptr);
    shell::reset_all();
    image::set_file_name(kArgv0);
  }

  void TearDown() override { EXPECT_TRUE(keys.keys.empty()) << keys.keys.size() << " scripted keys left unread"; }

  std::string ini_name() const { return std::string(image::file_name) + ".ini"; }
  std::string wri_name() const { return std::string(image::file_name) + ".wri"; }
  std::string ini() const { return dir.read(ini_name().c_str()); }

  platform::Context context;  // what main would have read from the environment

  void start(std::vector<const char*> args = {}) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kArgv0));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    shell::startup(static_cast<int>(argv.size()) - 1, argv.data(), context);
  }

  void press(int key, long long at_ms = 0) { keys.press(key, at_ms); }
  void press_all(std::initializer_list<int> ks) {
    for (int k : ks) keys.press(k);
  }
};

// Fills every cell with its own character and attribute, so a restore that misses one shows.
inline void paint_pattern() {
  for (int y = 0; y < platform::kRows; ++y)
    for (int x = 0; x < platform::kCols; ++x)
      platform::cells[y][x] = platform::Cell{static_cast<uint8_t>('!' + (x + y) % 90), static_cast<uint8_t>((x * 7 + y) & 0x7F)};
}

}  // namespace vantiro::testing
