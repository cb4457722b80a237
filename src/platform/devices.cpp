/*
 * Keeps one pointer per machine service and forwards the free procedures to it. install has to
 * fill the slots first, since only exit_process tests them for null.
 */
#include "platform/devices.h"

#include <cstdlib>

#include "platform/exit_guard.h"

namespace vantiro::platform {

namespace {
Console* the_console = nullptr;
Keyboard* the_keyboard = nullptr;
Clock* the_clock = nullptr;
SerialPort* the_serial = nullptr;
Speaker* the_speaker = nullptr;
}  // namespace

void install(Console* c, Keyboard* k, Clock* t, SerialPort* s, Speaker* sp) {
  if (c) the_console = c;
  if (k) the_keyboard = k;
  if (t) the_clock = t;
  if (s) the_serial = s;
  if (sp) the_speaker = sp;
}

Console& console() { return *the_console; }
Keyboard& keyboard() { return *the_keyboard; }
Clock& clock() { return *the_clock; }
SerialPort& serial() { return *the_serial; }
Speaker& speaker() { return *the_speaker; }

long long now_ms() { return the_clock->now_ms(); }
// Truncates, so 1999 ms counts as second 1 and a one-second difference can span barely a
// millisecond.
long seconds() { return static_cast<long>(the_clock->now_ms() / 1000); }

void pause(int ms) {
  the_console->present();
  if (ms > 0) the_clock->sleep_ms(ms);
}

void wait_input(int ms, bool want_serial, bool want_keys) {
  the_console->present();
  the_clock->wait_input(ms, want_serial, want_keys);
}

bool key_waiting() { return the_keyboard->key_waiting(); }
int take_key() { return the_keyboard->take_key(); }

// The wait may end without a key, so the keyboard is asked again before take_key.
int read_key() {
  while (!the_keyboard->key_waiting()) wait_input(-1, false, true);
  return the_keyboard->take_key();
}

void tone_on(int hz) { the_speaker->tone_on(hz); }
void tone_off() { the_speaker->tone_off(); }

// The null tests let this run even before install has filled the speaker and console slots.
void exit_process(int code) {
  if (the_speaker) the_speaker->tone_off();
  if (the_console) the_console->shutdown();
  remove_temp_file();
  std::exit(code);
}

}  // namespace vantiro::platform
