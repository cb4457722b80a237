#include "options/option_menu.h"
namespace vantiro::options {
int omenu = 0, opt_menu = 5;
void option() {}
void menu_go() {}
void rs232c() {}
void autosave_onof() {}
void cap_increment() {}
void sn_increment() {}
void write_mode() {}
void reset() {}
}
