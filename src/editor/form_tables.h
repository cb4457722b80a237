// form_tables.h: the constant tables that drive the form's drawing loop.
//
//   onof          ON bit texts, also the pickers' off/on texts
//   phase         phase texts by bits 4-6 of image byte 115 (entry 8 never shown)
//   mn_max        options on omnibus pages 0, 1, 2
//   omn           per page and row: image byte, shift, mask, text base;
//                 value = (byte >> shift) & mask, text = omnibus_opt[value + base]
//   omnibus_msg   option labels, 17 characters; null past mn_max[page]
//   omnibus_opt   value texts
// Entries past mn_max[page] are zero or null and never used.
#pragma once

#include "image/pager_image.h"
#include "platform/tables.h"

namespace vantiro::editor {

struct OmnibusOption {
  int byte;    // image byte
  int shift;
  int mask;    // value = (byte >> shift) & mask
  int base;    // text = omnibus_opt[value + base]
};

constexpr int kOmniPages = 3;            // pages that exist, whatever the settings file asks for

inline constexpr const char* onof[2] = {"OFF", "ON "};
static_assert(platform::filled(onof), "a text for off and on");

inline constexpr const char* phase[9] = {
    "Single a ", "Single b ", "Single c ", "Single d ", "Any phase",
    "Any phase", "Any phase", "Any phase", "All phase",
};
static_assert(platform::filled(phase), "a text for every phase number");

inline constexpr int mn_max[kOmniPages] = {5, 16, 13};

inline constexpr OmnibusOption omn[kOmniPages][18] = {
    {
        {110, 0, 3, 0},    // alert time
        {110, 3, 1, 6},    // alarm time
        {image::kUserMsgCode, 0, 15, 32},  // user msg 1st code
        {111, 2, 1, 10},   // out of range
        {113, 1, 1, 10},   // FLEX time
    },
    {
        {111, 1, 1, 10},   // user message
        {111, 0, 1, 10},   // auto hyphen
        {110, 2, 1, 10},   // boo alert
        {110, 4, 1, 8},    // UAC/China
        {113, 2, 1, 10},   // temporary
        {114, 0, 1, 10},   // sources
        {114, 1, 1, 10},   // numbered
        {114, 2, 1, 10},   // special format
        {114, 5, 1, 10},   // tone only
        {114, 6, 1, 10},   // fragment checksum
        {114, 3, 1, 10},   // alphanumeric
        {114, 4, 1, 10},   // mail drop
        {114, 7, 1, 10},   // signature field
        {113, 3, 1, 10},   // random frame no.
        {113, 4, 1, 10},   // no vector time-out
        {113, 5, 1, 10},   // collapse verify
    },
    {
        {111, 3, 1, 10},   // battery low check
        {111, 4, 1, 10},   // battery low timer
        {111, 5, 1, 10},   // BS on for 4 min.
        {113, 0, 1, 10},   // send receive data
        {115, 0, 15, 16},  // time out cycle
        {119, 0, 7, 16},   // BS on/off timer
        {119, 3, 7, 16},   // BS off timer
        {119, 6, 1, 12},   // IN-1 polarity
        {119, 7, 1, 12},   // IN-2 polarity
        {120, 0, 15, 16},  // BS1 timer
        {120, 4, 15, 16},  // BS2-1 timer
        {121, 0, 15, 16},  // BS2-2 timer
        {121, 4, 15, 16},  // BS3 timer
    },
};

inline constexpr const char* omnibus_msg[kOmniPages][16] = {
    {
        "Alert time       ", "Alarm time       ", "User msg 1st code", "Out of range     ",
        "FLEX time        ",
    },
    {
        "User message     ", "Auto hyphen      ", "Boo alert        ", "UAC/China        ",
        "Temporary        ", "Soruces          ", "Numbered         ", "Special format   ",
        "Tone only        ", "Fragment checksum", "Alphanumeric     ", "Mail drop        ",
        "Signature field  ", "Random Frame No. ", "No vector T/O    ", "Collapse verify  ",
    },
    {
        "Battery low check", "Battery low timer", "BS on for 4 min. ", "Send receive data",
        "Time out cycle   ", "BS on/off timer  ", "BS off timer     ", "IN-1 polarity    ",
        "IN-2 polarity    ", "BS1 timer        ", "BS2-1 timer      ", "BS2-2 timer      ",
        "BS3 timer        ",
    },
};

inline constexpr const char* omnibus_opt[48] = {
    "2 sec  ", "4 sec  ", "6 sec  ", "8 sec  ",
    "Normal ", "Boo    ",
    "20 sec ", "10 sec ",
    "China  ", "UAC    ",
    "Disable", "Enable ",
    "Inverse", "Normal ",
    "       ", "       ",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "U", " ", "-", ")", "(",
};
static_assert(platform::filled(omnibus_opt), "a text for every value an option's base and mask reach");

}  // namespace vantiro::editor
