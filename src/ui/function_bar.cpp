// function_bar.cpp: the function-key bar, redrawn whole when the write mode changes.
#include "ui/function_bar.h"

#include <cstdint>

#include "image/settings_file.h"
#include "platform/colours.h"
#include "platform/screen.h"

namespace vantiro::ui {

namespace p = platform;

// Indices 0..7 serve engineer and customer mode, 8..15 factory mode, where
// only the keys that still act keep their caption.
const Function func_key[16] = {
    {"Read  "}, {"Write "}, {"Load  "}, {"Save  "}, {"      "}, {"      "}, {"Option"}, {"Quit  "},
    {"      "}, {"      "}, {"Load  "}, {"Save  "}, {"      "}, {"      "}, {"Option"}, {"Quit  "},
};

namespace {
constexpr uint8_t kKeyNumberAttr = platform::attr(platform::Colour::bar_key);
constexpr uint8_t kCaptionAttr = platform::attr(platform::Colour::bar_caption);
constexpr uint8_t kBlinkCaptionAttr = platform::attr(platform::Colour::bar_blink);
constexpr int kFactoryCaptions = 8;
}  // namespace

void func_display() { func_bar(func_key + (settings::current.wri_mode == settings::kFactoryMode ? kFactoryCaptions : 0)); }

void func_bar(const Function* captions) {
  for (int i = 0; i < 8; ++i) {
    p::gotoxy(10 * i + 2, 2);
    p::set_attr(kKeyNumberAttr);
    p::cprintf("%d ", i + 1);
    p::set_attr(kCaptionAttr);
    p::put_text(captions[i].disp);
  }
}

void func_redsp(int fnc, int blink) {
  if (fnc < 0 || fnc > 7) return;
  p::set_attr(blink == 0 ? kCaptionAttr : kBlinkCaptionAttr);
  p::gotoxy(10 * fnc + 4, 2);
  p::put_text(func_key[fnc].disp);
}

}  // namespace vantiro::ui
