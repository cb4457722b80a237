// alerts.h: result tones, the error box, the factory PASS / FAIL banner and the question.
//
//   EditError / err_menu  the editors' error numbers and their texts
//   beep        tone for a transfer's result: none for kNoError, low for a failure, high for a finished read or write
//   err_beep    76 Hz 200 ms, 100 ms pause, 76 Hz 300 ms
//   err_box     " Error !! " box with err_menu[error] until a key
//   fact_box    0 = PASS for up to 1.5 s (a key ends it early), else FAIL until a key
//   question    "Are you sure ? " on row 25: 1 = y, Y or Enter, 0 = any other key
//   ask / yes   question's prompt alone, and whether a key answers it with yes, for a
//               front end that takes the answer in its own loop
//   kPassTone / kFailTone  the sequences of beep's high tone and of err_beep, for a
//               front end that plays them without pausing
#pragma once

#include <iterator>

namespace vantiro::ui {

// The raiser names the one to show in its call of err_box.
enum EditError : int {
  kFrameError = 0,
  kPhaseError = 1,
  kFramePhaseError = 2,
  kRuleError = 3,
  kCollapseSpecError = 4,
  kFrameSpecError = 5,
  kCapcodeSpecError = 6,
  kRuleInputError = 7,
  kNoEditError = 8,          // the blank text
  kEditErrorCount,
};

// Every text is 28 characters, the interior of the error box less its margin.
inline constexpr const char* err_menu[] = {
    " Frame error                ",
    " Phase error                ",
    " Frame & Phase error        ",
    " Rule error                 ",
    " Collapse spec error (0..7) ",
    " Frame spec error (000..127)",
    " CAPCODE spec error         ",
    " Rule input error           ",
    "                            ",
};
static_assert(std::size(err_menu) == kEditErrorCount, "one text per editor error");

// One step of a tone sequence; hz 0 is silence.
struct ToneStep {
  int hz;
  int ms;
};
inline constexpr ToneStep kPassTone[] = {{1000, 100}};
inline constexpr ToneStep kFailTone[] = {{76, 200}, {0, 100}, {76, 300}};

void beep(int result);                   // a link::Result
void err_beep();
void err_box(int error);                 // an EditError; any other number shows the blank text
void fact_box(int mode, void (*shown)() = nullptr);  // shown: run once the banner stands and has sounded
int question();
void ask();
bool yes(int key);

}  // namespace vantiro::ui
