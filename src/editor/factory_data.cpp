#include "editor/factory_data.h"
namespace vantiro::editor {
void factory_set(int) {}
}
