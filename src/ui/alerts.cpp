#include "ui/alerts.h"
namespace vantiro::ui {
int err_no = 0;
const char* const err_menu[9] = {};
void beep() {}
void err_beep() {}
void err_box() {}
void fact_box(int) {}
int question() { return 0; }
}
