// wait_timer.cpp: the factory banner's pause, in 10 ms steps so a key ends it promptly.
#include "ui/wait_timer.h"

#include "platform/devices.h"

namespace vantiro::ui {

namespace p = platform;

int Wait_timer(int on_off, int t_data) {
  for (int i = 0; i < t_data; ++i) {
    p::pause(10);
    if (on_off == 1 && p::key_waiting()) {
      p::take_key();
      return 0;
    }
  }
  return 1;
}

}  // namespace vantiro::ui
