#include "ui/boxes.h"
namespace vantiro::ui {
char text_buf[3][4000];
void title_box() {}
void box_make(int, int, int, int, int, int, const char*) {}
void box_recv(int, int, int, int, int) {}
}
