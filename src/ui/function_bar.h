// function_bar.h: the function-key bar on row 2.
//
//   func_key      captions: 0..7 engineer and customer mode, 8..15 factory mode
//   func_display  the whole bar for settings::current.wri_mode
//   func_bar      the whole bar from eight captions (keys 1..8)
//   func_redsp    caption fnc (0..7) plain (blink 0) or highlighted while its command runs
#pragma once

namespace vantiro::ui {

struct Function {
  char disp[9];    // 6-character caption
};
extern const Function func_key[16];

void func_display();
void func_bar(const Function* captions);
void func_redsp(int fnc, int blink);

}  // namespace vantiro::ui
