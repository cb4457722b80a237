// alerts.h: result tones, the error box, the factory PASS / FAIL banner and the question.
#pragma once

namespace vantiro::ui {

extern int err_no;                       // index into err_menu, set by the raiser before err_box
extern const char* const err_menu[9];

void beep();                             // tone for link::error: none for 0, low for 1..5, high for 6..7
void err_beep();                         // 76 Hz 200 ms, 100 ms pause, 76 Hz 300 ms
void err_box();                          // " Error !! " box with err_menu[err_no] until a key
void fact_box(int mode);                 // 0 = PASS for up to 1.5 s, else FAIL until a key
int question();                          // "Are you sure ? " on row 25: 1 = y, Y or Enter

}  // namespace vantiro::ui
