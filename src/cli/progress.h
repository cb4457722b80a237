// progress.h: how a headless transfer tells where it is, on stderr.
//
//   text   on a terminal one line updated in place ("EEPROM reading   [######....] 58%"),
//          otherwise one line per phase as the phase ends; then the result text
//   json   the worker protocol's lines (job/worker_protocol.h), one object per line, the result last
//   quiet  nothing but a failed result's text
//
//   set_progress_mode  the mode for everything after, diagnostics included
//   set_progress_paced json only: a line when a phase begins and when its first byte has gone,
//                   else at most ten a second (a gang's worker; its gang shows no more)
//   progress_begin  a fresh display for a transfer about to start
//   progress_event  one step of the link's progress (a job's progress hook)
//   progress_end    closes the display with the transfer result (0..7) and its duration
//   progress_identity  json only: the identity line, the serial number and slot-0 capcode of
//                   data_wri as the form shows them, for a gang that shows which pager a port programs
//   progress_stepped  json only: the stepped line, the image after a PASS's step, for the gang's master
//   progress_written  text only: a write's last line, its verdict and the identity it wrote,
//                   "PASS serial 00503 capcode 1234583 (row 44)"
//   progress_unstored  json only: the unstored line of a row neither store nor spool took
//   diag            one diagnostic: "vantiro: TEXT", or the protocol's error line in json mode
//   notice          news that is no fault: "vantiro: TEXT", or the protocol's notice line
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "link/line.h"
#include "record/record.h"

namespace vantiro::cli {

enum class ProgressMode { quiet, text, json };

void set_progress_mode(ProgressMode mode);
void set_progress_paced(bool on);
void progress_begin();
void progress_event(const link::Progress& p);
void progress_end(int result, long long ms);
void progress_identity();
void progress_stepped();   // json only: the stepped image, for the gang that keeps the master
void progress_written(const std::string& line);  // text only: the write's last line
void progress_unstored(const record::Entry& e);  // json only: a row the record lost, for the gang to keep
void progress_row(const record::Entry& e);  // a worker's only: the row as appended, for the station's result event
void port_fault(const std::string& text);  // diag of a port that could not be used; json marks it so
void diag(const std::string& text);
void notice(const std::string& text);
std::string json_line(const nlohmann::ordered_json& j);  // one line; bytes that are not UTF-8 become U+FFFD

}  // namespace vantiro::cli
