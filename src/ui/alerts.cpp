// alerts.cpp: result tones, the error box, the factory PASS / FAIL banner and the question.
//
// Each operation leaves the screen as it found it (the boxes restore what lay
// under them, the question blanks row 25), so callers never redraw after one.
// Tones are whole on/pause/off sequences; nothing returns with the speaker on.
#include "ui/alerts.h"

#include <cstdint>

#include "link/transfer.h"
#include "platform/colours.h"
#include "platform/devices.h"
#include "platform/screen.h"
#include "platform/tables.h"
#include "ui/boxes.h"
#include "ui/line_input.h"
#include "ui/wait_timer.h"

namespace vantiro::ui {

namespace p = platform;


namespace {

const char err_help[16] = " Error !! ";
const char fact_title[16] = " Write ";

constexpr uint8_t kAlertAttr = platform::attr(platform::Colour::warning);

constexpr int kBannerX = 50;
constexpr int kBannerY = 15;
constexpr int kBannerRows = 7;

constexpr const char* kPassArt[kBannerRows] = {
    "PPPP     A     SSS    SSS ",
    "P   P   A A   S   S  S   S",
    "P   P  A   A  S      S    ",
    "PPPP   AAAAA   SSS    SSS ",
    "P      A   A      S      S",
    "P      A   A  S   S  S   S",
    "P      A   A   SSS    SSS ",
};

constexpr const char* kFailArt[kBannerRows] = {
    "FFFFF    A     III   L    ",
    "F       A A     I    L    ",
    "F      A   A    I    L    ",
    "FFFF   AAAAA    I    L    ",
    "F      A   A    I    L    ",
    "F      A   A    I    L    ",
    "F      A   A   III   LLLLL",
};
static_assert(p::filled(kPassArt) && p::filled(kFailArt), "every row of both banners");

constexpr int kLowHz = 70, kLowMs = 300;      // a transfer failed

constexpr int kPassSteps = 150;  // 10 ms steps: the PASS banner stays 1.5 s at most

void tone(int hz, int ms) {
  p::tone_on(hz);
  p::pause(ms);
  p::tone_off();
}

template <size_t N>
void play(const ToneStep (&steps)[N]) {
  for (const ToneStep& s : steps) {
    if (s.hz > 0) tone(s.hz, s.ms);
    else p::pause(s.ms);
  }
}

}  // namespace

void beep(int result) {
  if (result == link::kNoError) return;
  if (link::failed(result))
    tone(kLowHz, kLowMs);
  else
    play(kPassTone);  // a read or write went through
}

void err_beep() {
  play(kFailTone);
}

void err_box(int error) {
  err_beep();
  const SavedRegion under = box_make(10, 11, 30, 1, 1, err_help);
  p::set_attr(kAlertAttr);
  p::gotoxy(11, 12);
  // Raisers only ever set known indices; anything else shows the blank entry rather than read past the table.
  p::put_text(err_menu[error >= 0 && error < kEditErrorCount ? error : kNoEditError]);
  key_input();
  box_recv(under);
}

void fact_box(int mode, void (*shown)()) {
  const SavedRegion under = box_make(47, 14, 29, 7, 1, fact_title);
  p::set_attr(kAlertAttr);
  const char* const* art = mode == 0 ? kPassArt : kFailArt;
  for (int i = 0; i < kBannerRows; ++i) {
    p::gotoxy(kBannerX, kBannerY + i);
    p::put_text(art[i]);
  }
  if (mode == 0) {
    play(kPassTone);
    if (shown) {
      p::pause(0);  // on the screen before a slow store
      shown();
    }
    Wait_timer(1, kPassSteps);  // the line goes on by itself after a good unit
  } else {
    err_beep();
    if (shown) {
      p::pause(0);  // on the screen before a slow store
      shown();
    }
    key_input();  // a failed unit holds the banner until the operator has seen it
  }
  box_recv(under);
}

void ask() {
  p::set_attr(kAlertAttr);
  p::gotoxy(1, 25);
  p::clreol();
  p::gotoxy(65, 25);
  p::put_text("Are you sure ? ");
}

bool yes(int key) { return key == 'y' || key == 'Y' || key == kEnter; }

int question() {
  ask();
  const int key = key_input();
  p::gotoxy(65, 25);
  p::clreol();
  return yes(key);
}


}  // namespace vantiro::ui
