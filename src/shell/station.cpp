#include "shell/station.h"
#include <cstdlib>
namespace vantiro::shell {
const Function func_key[16] = {};
const char* const ttl_menu[4] = {};
const char main_menu[16] = " Hello ! ";
int mode_override = 0;
void func_display() {}
void func_redsp(int, int) {}
void version() {}
void return_dos() {}
int Wait_timer(int, int) { return 1; }
void startup(int, char**) {}
void main_pass() {}
void run(int, char**) { std::exit(1); }
void reset() {}
}
