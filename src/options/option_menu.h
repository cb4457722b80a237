// option_menu.h: the F7 menu of port, auto save, the two increments and the write mode.
#pragma once

namespace vantiro::options {

extern int omenu;                        // highlighted entry, kept between openings
extern int opt_menu;                     // entries offered: 5, or 3 in customer mode

void option();                           // runs the menu until Esc
void menu_go();                          // the picker of entry omenu
void rs232c();
void autosave_onof();
void cap_increment();
void sn_increment();
void write_mode();
void reset();

}  // namespace vantiro::options
