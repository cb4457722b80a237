// main.cpp: the one place that reads the environment, and picks the front end.
#include <cstdio>
#include <ios>

#include "cli/headless.h"
#include "gang/gang.h"
#include "gang/station.h"
#include "platform/context.h"
#include "platform/real_backends.h"
#include "platform/serial_ports.h"
#include "platform/serial_trace.h"
#include "platform/text.h"
#include "shell/station.h"

extern char** environ;

// The standard streams: every file that includes <iostream> (CLI11 does) asks for them while the
// process starts, and setting them up maps a good part of the C++ runtime and builds the classic
// locale, about 200 kB of every process. The station's link wraps that request (CMakeLists.txt) into
// nothing, and the commands, which print through the streams, set them up here once before anything
// runs; the form never uses them.
extern "C" void __real__ZNSt8ios_base4InitC1Ev(std::ios_base::Init* self);
extern "C" void __wrap__ZNSt8ios_base4InitC1Ev(std::ios_base::Init*) {}

namespace {

// Once, before a command runs; the streams stay until the process ends.
void set_up_standard_streams() {
  alignas(std::ios_base::Init) static unsigned char streams[sizeof(std::ios_base::Init)];
  __real__ZNSt8ios_base4InitC1Ev(reinterpret_cast<std::ios_base::Init*>(streams));
}

vantiro::cli::Runner define_gang(CLI::App* command, vantiro::cli::Setup& setup) {
  return vantiro::gang::define_command(command, setup.context);
}

vantiro::cli::Runner define_station(CLI::App* command, vantiro::cli::Setup& setup) {
  return vantiro::gang::define_station(command, setup.context);
}

// The front ends above cli join the command line's table here, the one place that sees them all.
constexpr vantiro::cli::Command kFrontEnds[] = {
    {"gang", "program pagers on many ports at once, full screen (vantiro gang --help)", define_gang},
    {"station", "run the gang's ports for a line's controller over JSON lines (vantiro station --help)", define_station},
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vantiro::platform;
  Context context = context_from(environ);
  context.program = argc > 0 && argv[0] ? argv[0] : "vantiro";
  set_com_names(context.com_ports);
  if (vantiro::cli::wants_headless(argc, argv, kFrontEnds)) {
    set_up_standard_streams();
    return vantiro::cli::run(argc, argv, context, kFrontEnds);
  }
  // A mistyped command must not open the form (in a factory folder, the factory form). Only command
  // words are offered, and the engineer word, however near one, still opens the form.
  if (argc >= 2 && !vantiro::shell::is_engineer_word(argv[1], context))
    if (const char* meant = vantiro::cli::near_command(argv[1], kFrontEnds)) {
      std::fprintf(stderr, "vantiro: unknown command '%s'; did you mean '%s'?\n", printable(argv[1]).c_str(), meant);
      return 2;
    }
  bool trace_ok = true;
  SerialPort* port = traced_port(termios_port(), context.trace.c_str(), &trace_ok);
  if (!trace_ok) {
    std::fprintf(stderr, "vantiro: cannot write the trace %s\n", printable(context.trace).c_str());
    return 2;
  }
  if (!terminal_open()) {
    std::fputs(kNeedsTerminal, stderr);
    return 2;
  }
  install(terminal_console(), terminal_keyboard(), monotonic_clock(), port, sound_from(context.sound));
  vantiro::shell::run(argc, argv, context);
}
