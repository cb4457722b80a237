// station.h: start-up, the main loop and the small shell operations others call.
#pragma once
#include "platform/context.h"

namespace vantiro::shell {

extern const char* const ttl_menu[4];
extern const char main_menu[16];

void version();                          // the version box until a key
void show_result();                      // the last transfer's result on row 25, a port's fault beside it
void return_dos();                       // quit after the question; returns only on no
// Start-up steps up to the version box: the settings, the image, the context's record.
void startup(int argc, char** argv, const platform::Context& context);
// word is the engineer-mode switch word (the context's VANTIRO_ENGINEER_KEY, else the station's own), in any case.
bool is_engineer_word(const char* word, const platform::Context& context);
void main_pass();                        // one pass of the main loop
[[noreturn]] void run(int argc, char** argv, const platform::Context& context);  // startup, then main_pass for ever

}  // namespace vantiro::shell
