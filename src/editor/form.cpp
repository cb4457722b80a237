#include "editor/form.h"
namespace vantiro::editor {
void edit_display() {}
void sel_color(int, int) {}
void clr_omn() {}
}
