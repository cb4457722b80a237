// line_state.h: everything the station knows about its pager line, in one place.
//
// One line has one set of these; a station driving several lines needs one
// set per line (the gang runs a worker process per port). A line is
//   link::line()                the line's context: port, device, pacing, hooks (link/line.h)
//   settings::current.com_port  the form's port number (image/settings_file.h)
//   platform::serial().fault()  why the port cannot be used, or null (platform/devices.h)
// A transfer's result and what it read are its caller's (link/transfer.h), not the line's.
#pragma once

namespace vantiro::link {

constexpr int kVersionChars = 76;

void reset();              // the line in use back to Line{} (link/line.h)

}  // namespace vantiro::link
