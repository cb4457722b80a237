// gang.h: many pagers at once, one port each, on one full screen.
//
//   wants_gang  the first argument is the command word "gang"
//   run         parses `gang [-C DIR] [-p PORT]... [IMAGE]`, then runs the screen until
//               F8; returns the exit code of a usage error or of a missing terminal (2),
//               ends the process itself on quitting (0)
#pragma once

namespace vantiro::gang {

bool wants_gang(int argc, char** argv);
int run(int argc, char** argv);

}  // namespace vantiro::gang
