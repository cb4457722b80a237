// command_keys.h: one keystroke to one command, per write mode.
#pragma once

namespace vantiro::shell {

void edit_menu();                        // engineer and customer mode
void fact_menu();                        // factory mode

}  // namespace vantiro::shell
