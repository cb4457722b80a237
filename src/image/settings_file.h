// settings_file.h: the operator's preferences and the "<name>.ini" file that keeps them.
//
// The variables start with their built-in defaults; fileini_load overrides
// them from the file once at start-up; fileini_save rewrites the whole file
// from memory whenever the program changes one. A save is atomic: it writes
// a temporary file beside the old one and renames it over it.
//
// Start-up may override a loaded value for the run: the engineer word sets
// wri_mode to engineer mode (and mode_override), customer mode sets omni_page
// to 1. Nothing is written then, but the variables are the one copy of the
// settings, so the next save of any setting (a rule letter, an option pick)
// stores the overridden values: "$W:0" and "$O:1".
#pragma once

namespace vantiro::settings {

// "$W": what the station does with a key. A file value outside 0..2 is read as engineer mode.
enum WriteMode : int {
  kEngineerMode = 0,
  kFactoryMode = 1,
  kCustomerMode = 2,
};

extern int com_port;       // "$C" 0: pager port number, 0 = COM1; read as 0..255
extern int delay_second;   // "$D" 50: pacing unit of the link, ms; read as 0..kMaxDelay
constexpr int kMaxDelay = 1000;  // ms; a break then takes a few seconds, not days
extern int rules[6];       // "$R" 'A' each: rule letter per slot (low 8 bits significant)
extern int auto_save;      // "$A" 0: 1 = save the image file on quit
extern int omni_page;      // "$O" 3: omnibus pages offered, 1..3
extern int msg_edit;       // "$M" 1: 1 = message lines editable
extern int sn_inc;         // "$S" 0: 1 = step the serial number after a good write
extern int cap_inc;        // "$I" 0: 1 = step the capcodes after a good write
extern int wri_mode;       // "$W" 0: a WriteMode
extern int mode_override;  // 0: 1 after the engineer-word switch, until a write mode is picked

void reset();              // built-in defaults, mode_override 0

}  // namespace vantiro::settings

namespace vantiro::image {

void fileini_load();       // reads "<file_name>.ini" if it is there; one that cannot be read sets file_fault
int fileini_save();        // 0 = written; -1 = not written (file_fault says why), the old file left as it was

}  // namespace vantiro::image
