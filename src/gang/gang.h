// gang.h: many pagers at once, one port each, on one full screen.
//
//   define_command  the `gang [-p PORT]... [IMAGE]` entry of the command line's table: adds its
//                   options to command and returns what runs it in context (its program, argv[0],
//                   is what each port's worker runs again); the run checks the ports and image, then runs the
//                   screen until F8; it returns the exit code of a usage error or of a missing
//                   terminal (2), and ends the process itself on quitting (0)
#pragma once

#include <functional>

#include "platform/context.h"

namespace CLI {
class App;
}

namespace vantiro::gang {

std::function<int()> define_command(CLI::App* command, const platform::Context& context);

}  // namespace vantiro::gang
