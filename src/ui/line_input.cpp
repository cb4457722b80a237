#include "ui/line_input.h"
namespace vantiro::ui {
char buff[256];
int key_input() { return 0; }
int char_input(int, int, int, int, int) { return 0; }
void reset() {}
}
