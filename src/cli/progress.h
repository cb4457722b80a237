// progress.h: how a headless transfer tells where it is, on stderr.
//
//   text   on a terminal one line updated in place ("EEPROM reading   [######....] 58%"),
//          otherwise one line per phase as the phase ends; then the result text
//   json   one object per line: {"phase":"writing","done":58,"total":129,"percent":44},
//          {"phase":"storing","spinner":3}, and last
//          {"phase":"result","result":7,"text":"Data write end","ms":3120}
//   quiet  nothing but a failed result's text
//
//   set_progress_mode  the mode for everything after, diagnostics included
//   progress_begin  installs the link's progress hook; for a write (holding true), also holds
//                   interrupts from the first data byte on (platform::hold_interrupts), since
//                   the link looks for Esc next only once the pager has the whole image
//   progress_end    closes the display with the transfer result (0..7) and its duration
//   progress_identity  json only: {"phase":"identity","serial_no":"00042","capcode":"0001234"},
//                   the serial number and slot-0 capcode of data_wri as the form shows them,
//                   for a gang that shows which pager a port programs
//   diag            one diagnostic: "vantiro: TEXT", or {"phase":"error","text":TEXT} in json mode
//   notice          news that is no fault: "vantiro: TEXT", or {"phase":"notice","text":TEXT}
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace vantiro::cli {

enum class ProgressMode { quiet, text, json };

void set_progress_mode(ProgressMode mode);
void progress_begin(bool holding = false);
void progress_end(int result, long long ms);
void progress_identity();
void diag(const std::string& text);
void notice(const std::string& text);
std::string json_line(const nlohmann::ordered_json& j);  // one line; bytes that are not UTF-8 become U+FFFD

}  // namespace vantiro::cli
