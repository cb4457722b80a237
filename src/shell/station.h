// station.h: start-up, the main loop and the small shell operations others call.
#pragma once

namespace vantiro::shell {

extern const char* const ttl_menu[4];
extern const char main_menu[16];

void version();                          // the version box until a key
void return_dos();                       // quit after the question; returns only on no
void startup(int argc, char** argv);     // start-up steps up to the version box
bool is_engineer_word(const char* word);  // word is the engineer-mode switch word, in any case
void main_pass();                        // one pass of the main loop
[[noreturn]] void run(int argc, char** argv);  // startup, then main_pass for ever

}  // namespace vantiro::shell
