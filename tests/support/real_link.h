// real_link.h: the link as the station drives it, without the terminal.
//
// The real termios port and monotonic clock, behind an in-memory console,
// scripted keys and a recording speaker; every module starts afresh. Header-only, so the benchmarks use it too.
#pragma once
#include <cstdlib>
#include <string>

#include "image/pager_image.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "platform/serial_ports.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"

namespace vantiro::testing {

struct RealLink {
  platform::MemoryConsole console;
  platform::ScriptedKeyboard keys;
  platform::RecordingSpeaker speaker;

  // Points COM1 at device and installs the backends with pacing delay_second.
  void install(const std::string& device, int delay_second) {
    platform::set_com_names({device});
    platform::install(&console, &keys, platform::monotonic_clock(), platform::termios_port(), &speaker);
    shell::reset_all();
    settings::current.delay_second = delay_second;
  }
};

}  // namespace vantiro::testing
