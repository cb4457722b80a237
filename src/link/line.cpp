/*
 * Keeps the one line in use and resolves its unset numbers against the settings afresh at each
 * call.
 */
#include "link/line.h"

#include <utility>

#include "image/settings_file.h"

namespace vantiro::link {

namespace {

Line current;

}  // namespace

void use_line(Line l) { current = std::move(l); }

const Line& line() { return current; }

// A delay of 0 counts as set and means unpaced.
int pacing() { return current.delay >= 0 ? current.delay : settings::current.delay_second; }

int port_no() { return current.port >= 0 ? current.port : settings::current.com_port; }

bool stop_asked() { return current.stop && current.stop(); }

}  // namespace vantiro::link
