#include "shell/command_keys.h"
namespace vantiro::shell {
void edit_menu() {}
void fact_menu() {}
}
