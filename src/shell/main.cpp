#include <cstdio>
#include <cstdlib>

#include "cli/headless.h"
#include "gang/gang.h"
#include "gang/station.h"
#include "platform/real_backends.h"
#include "platform/serial_trace.h"
#include "platform/text.h"
#include "shell/station.h"

namespace {

// The front ends above cli join the command line's table here, the one place that sees them all.
constexpr vantiro::cli::Command kFrontEnds[] = {
    {"gang", "program pagers on many ports at once, full screen (vantiro gang --help)",
     vantiro::gang::define_command},
    {"station", "run the gang's ports for a line's controller over JSON lines (vantiro station --help)",
     vantiro::gang::define_station},
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vantiro::platform;
  if (vantiro::cli::wants_headless(argc, argv, kFrontEnds)) return vantiro::cli::run(argc, argv, kFrontEnds);
  // A mistyped command must not open the form (in a factory folder, the factory form). Only command
  // words are offered, and the engineer word, however near one, still opens the form.
  if (argc >= 2 && !vantiro::shell::is_engineer_word(argv[1]))
    if (const char* meant = vantiro::cli::near_command(argv[1], kFrontEnds)) {
      std::fprintf(stderr, "vantiro: unknown command '%s'; did you mean '%s'?\n", printable(argv[1]).c_str(), meant);
      return 2;
    }
  bool trace_ok = true;
  const char* trace = std::getenv("VANTIRO_TRACE");
  SerialPort* port = traced_port(termios_port(), trace, &trace_ok);
  if (!trace_ok) {
    std::fprintf(stderr, "vantiro: cannot write the trace %s\n", trace);
    return 2;
  }
  if (!terminal_open()) {
    std::fputs(kNeedsTerminal, stderr);
    return 2;
  }
  install(terminal_console(), terminal_keyboard(), monotonic_clock(), port, sound_from_env());
  vantiro::shell::run(argc, argv);
}
