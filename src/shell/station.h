// station.h: start-up, the main loop and the small shell operations others call.
#pragma once

namespace vantiro::shell {

struct Function {
  char disp[9];    // 6-character caption
  int dummy;
  int length;
};
extern const Function func_key[16];
extern const char* const ttl_menu[4];
extern const char main_menu[16];
extern int mode_override;                // 1 after the engineer-key switch, until a write-mode pick

void func_display();                     // the function-key bar for wri_mode
void func_redsp(int fnc, int blink);     // caption fnc plain (0) or highlighted
void version();                          // the version box until a key
void return_dos();                       // quit after the question; returns only on no
int Wait_timer(int on_off, int t_data);  // 0 = ended by a key (consumed), 1 = waited t_data x 10 ms
void startup(int argc, char** argv);     // start-up steps up to the version box
void main_pass();                        // one pass of the main loop
[[noreturn]] void run(int argc, char** argv);  // startup, then main_pass for ever
void reset();

}  // namespace vantiro::shell
