// form_bench: what one frame of the form costs in the screen buffer.
//
// Each iteration draws the whole form into the cells, as every pass of the
// main loop does. Decoding the capcodes and terminal output are not part of it.
#include <benchmark/benchmark.h>

#include "capcode/capcode.h"
#include "editor/cursor.h"
#include "editor/form.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"

namespace {

using namespace vantiro;

// A busy image: every message cell printable, mixed capcode lengths, set 2 in use.
void fresh_station() {
  platform::install_doubles();
  shell::reset_all();
  for (int k = 24; k < 100; ++k) image::data_wri[k] = 'A' + k % 26;
  for (int k = 100; k < 128; ++k) image::data_wri[k] = (k * 29) & 0xFF;
  const int32_t caps[6] = {1234567, 2101249, 999999999, 16, 2031614, -32768};
  for (int i = 0; i < 6; ++i) capcode::capcode[i] = caps[i];
}

void BM_EditDisplay(benchmark::State& state) {
  fresh_station();
  settings::current.wri_mode = static_cast<int>(state.range(0));
  editor::cursor.pg = static_cast<int>(state.range(1));
  for (auto _ : state) {
    editor::edit_display();
    benchmark::ClobberMemory();
  }
  state.SetLabel(state.range(0) == 2 ? "customer" : "engineer");
}
BENCHMARK(BM_EditDisplay)->Args({0, 0})->Args({0, 1})->Args({0, 2})->Args({2, 0});

// A cursor key as the main loop sees it: the move, then the whole form again.
void BM_MoveAndRedraw(benchmark::State& state) {
  fresh_station();
  editor::cursor.menu = 9;
  editor::cursor.pg = 1;
  for (auto _ : state) {
    editor::move_down();
    editor::edit_display();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MoveAndRedraw);

// Home: the page switch wipes the omnibus area before the redraw.
void BM_PageSwitchAndRedraw(benchmark::State& state) {
  fresh_station();
  for (auto _ : state) {
    editor::page_switch();
    editor::edit_display();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PageSwitchAndRedraw);

}  // namespace

BENCHMARK_MAIN();
