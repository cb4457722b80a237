#include "editor/form_tables.h"
namespace vantiro::editor {
const char* const onof[2] = {"OFF", "ON "};
const char* const phase[9] = {};
const int mn_max[3] = {5, 16, 13};
const OmnibusOption omn[3][18] = {};
const char* const omnibus_msg[3][16] = {};
const char* const omnibus_opt[48] = {};
}
