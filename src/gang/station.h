// station.h: `vantiro station`, the gang's engine without a screen, run by a line's controller.
//
//   define_station  in context (its program is what each port's worker runs again), the `station (FILE | --order NAME) -p PORT... [--start] [--listen ADDR:PORT
//                   --token FILE]` entry of the command line's table. The run speaks the protocol
//                   of control/protocol.h (vantiro(7)) on standard input and output, or over TCP
//                   with --listen; each port idles until a start for it, then runs the cradle loop
//                   (write, wait for the swap, write) until stopped or the order's end. It returns
//                   0 after quit, SIGTERM or SIGINT (every port stopped safely first), or once its
//                   standard input has ended with no port running; 2 on a usage fault.
#pragma once

#include <functional>

#include "platform/context.h"

namespace CLI {
class App;
}

namespace vantiro::gang {

std::function<int()> define_station(CLI::App* command, const platform::Context& context);

}  // namespace vantiro::gang
