// settings_file.h: the operator's preferences and the "<name>.ini" file that keeps them.
//
// The settings start with their built-in defaults; fileini_load overrides
// them from the file once at start-up; fileini_save rewrites the whole file
// from memory whenever the program changes one. A save is atomic: it writes
// a temporary file beside the old one and renames it over it.
//
// Start-up may override a loaded value for the run: the engineer word sets
// wri_mode to engineer mode (and mode_override), customer mode sets omni_page
// to 1. Nothing is written then, but settings::current is the one copy of the
// station's settings, so the next save of any setting (a rule letter, an option pick)
// stores the overridden values: "$W:0" and "$O:1".
#pragma once

namespace vantiro::settings {

// "$W": what the station does with a key. A file value outside 0..2 is read as engineer mode.
enum WriteMode : int {
  kEngineerMode = 0,
  kFactoryMode = 1,
  kCustomerMode = 2,
};

constexpr int kMaxDelay = 1000;  // ms; a break then takes a few seconds, not days

// The preferences as one value: the file's nine keys, each with its default,
// and the run's engineer-word override, which is never stored.
struct Settings {
  int com_port = 0;                                // "$C": pager port number, 0 = COM1; read as 0..255
  int delay_second = 50;                           // "$D": pacing unit of the link, ms; read as 0..kMaxDelay
  int rules[6] = {'A', 'A', 'A', 'A', 'A', 'A'};  // "$R": rule letter per slot (low 8 bits significant)
  int auto_save = 0;                               // "$A": 1 = save the image file on quit
  int omni_page = 3;                               // "$O": omnibus pages offered, 1..3
  int msg_edit = 1;                                // "$M": 1 = message lines editable
  int sn_inc = 0;                                  // "$S": 1 = step the serial number after a good write
  int cap_inc = 0;                                 // "$I": 1 = step the capcodes after a good write
  int wri_mode = kEngineerMode;                    // "$W": a WriteMode
  int mode_override = 0;  // not stored: 1 after the engineer-word switch, until a write mode is picked
};

// The station's settings for this run: what the file held, as the operator
// and start-up have changed them since. The file is written from this copy.
extern Settings current;

void reset();              // current = the built-in defaults, mode_override 0

}  // namespace vantiro::settings

namespace vantiro::image {

void fileini_load();       // reads "<file_name>.ini" into settings::current if it is there; one that cannot be read sets file_fault
int fileini_save();        // writes settings::current: 0 = written; -1 = not written (file_fault says why), the old file left as it was

}  // namespace vantiro::image
