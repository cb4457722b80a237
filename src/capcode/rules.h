// rules.h: rule letters of the slots (settings::rules), derived after a read or typed in.
#pragma once

namespace vantiro::capcode {

void rule_set();                         // derive all six letters from capcode[] and the image; saves the settings
void rule_entry(int key_c);              // the "r" cell of row editor::smenu: " Inp " box, test, recalc(2), save

}  // namespace vantiro::capcode
