#include "editor/field_edit.h"
namespace vantiro::editor {
void edit_data(int) {}
void edit_onoff() {}
}
