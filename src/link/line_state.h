// line_state.h: everything the station knows about its pager line, in one place.
//
// One line has one set of these; a station driving several lines needs one
// set per line. Besides the variables here, a line is
//   link::line()              the line's context: port, device, pacing, hooks (link/line.h)
//   settings::com_port        the form's port number (image/settings_file.h)
//   platform::serial().fault() why the port cannot be used, or null (platform/devices.h)
#pragma once

namespace vantiro::link {

extern int error;          // 0: latest transfer Result (link/transfer.h), for the main loop and beep

// The latest version query's text as the pager sent it, CP437 bytes, for the
// record and the command line; version_len counts the characters received
// (kVersionChars after a good query).
constexpr int kVersionChars = 76;
extern unsigned char version_text[kVersionChars];  // all 0
extern int version_len;    // 0

// The latest verify: the first byte the read-back differed in (-1 none), and
// how many read-back bytes image::data_red holds (128 when the whole block came).
extern int verify_at;      // -1
extern int verify_read;    // 0

void reset();              // all back to 0, and the line in use back to the form's own (link/line.h)

}  // namespace vantiro::link
