// option_menu.h: the F7 menu of port, auto save, the two increments and the write mode.
#pragma once

namespace vantiro::options {

// The menu's own state, one value.
struct Menu {
  int omenu = 0;                         // highlighted entry, kept between openings
  int opt_menu = 5;                      // entries offered: 5, or 3 in customer mode
};
extern Menu menu;

void option();                           // runs the menu until Esc
void menu_go();                          // the picker of entry menu.omenu
void rs232c();
void autosave_onof();
void cap_increment();
void sn_increment();
void write_mode();
void reset();                            // menu back to its start value

}  // namespace vantiro::options
