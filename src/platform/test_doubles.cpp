#include "platform/test_doubles.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vantiro::platform {

std::string screen_text(int y, int x0, int n) {
  std::string s;
  for (int x = x0; x < x0 + n && x <= kCols; ++x) s.push_back(static_cast<char>(cells[y - 1][x - 1].ch));
  return s;
}

uint8_t screen_attr(int x, int y) { return cells[y - 1][x - 1].attr; }

void VirtualClock::sleep_ms(int ms) {
  if (ms <= 0) return;
  now += ms;
  slept_ms += ms;
}

void VirtualClock::wait_input(int ms, bool want_serial, bool want_keys) {
  long long target = ms >= 0 ? now + ms : -1;
  auto consider = [&](long long t) {
    if (t < 0) return;
    if (t < now) t = now;
    if (target < 0 || t < target) target = t;
  };
  if (want_serial) consider(serial().next_byte_ms());
  if (want_keys) consider(keyboard().next_key_ms());
  if (target < 0) {
    std::fprintf(stderr, "virtual clock: endless wait with no key or byte to come\n");
    std::abort();
  }
  ++waits;
  waited_ms += target - now;
  now = target;
}

void ScriptedKeyboard::press(int key_code, long long at_ms) {
  int word = (key_code & 0xFF00) == 0xFF00 ? (key_code & 0xFF) << 8 : (key_code & 0xFF);
  keys.push_back(Key{at_ms, word});
}

// The unsigned cast matters where char is signed: a byte such as 0xE1 would arrive negative, match
// the 0xFF00 test in press and be queued as a scan code.
void ScriptedKeyboard::type(const char* text, long long at_ms) {
  while (*text) press(static_cast<unsigned char>(*text++), at_ms);
}

bool ScriptedKeyboard::key_waiting() { return !keys.empty() && keys.front().at_ms <= clock().now_ms(); }

// Needs a non-empty queue and does not look at at_ms, so key_waiting is to be asked first.
int ScriptedKeyboard::take_key() {
  int w = keys.front().word;
  keys.pop_front();
  return w;
}

long long ScriptedKeyboard::next_key_ms() const { return keys.empty() ? -1 : keys.front().at_ms; }

long long FakeSerial::now() const { return clock().now_ms(); }

void FakeSerial::deliver(long long at_ms, int value) {
  // The line keeps order: a byte can never overtake the one before it.
  if (!rx.empty() && at_ms < rx.back().at_ms) at_ms = rx.back().at_ms;
  rx.push_back(Rx{at_ms, value});
}

void FakeSerial::init(int, int p) {
  params = p;
  params_log.push_back(p);
  if (peer) peer->on_params(*this, p);
}

int FakeSerial::status(int) {
  int s = tx_stuck ? 0 : (kStatusTxHoldingEmpty | kStatusTxShiftEmpty);
  if (!rx.empty() && rx.front().at_ms <= now()) s |= kStatusDataReady;
  return s;
}

int FakeSerial::receive(int) {
  if (rx.empty() || rx.front().at_ms > now()) return 0x8000;  // BIOS time-out flag: nothing there
  int v = rx.front().value;
  rx.pop_front();
  return v;
}

// The byte is logged before the peer hears of it, so a peer may look at sent or call deliver from
// inside on_byte.
void FakeSerial::send(int, int byte) {
  sent.push_back(byte & 0xFF);
  if (peer) peer->on_byte(*this, byte & 0xFF);
}

void FakeSerial::flush_input(int) {
  while (!rx.empty() && rx.front().at_ms <= now()) rx.pop_front();
}

long long FakeSerial::next_byte_ms() const { return rx.empty() ? -1 : rx.front().at_ms; }

void RecordingSpeaker::tone_on(int hz) { tones.push_back(Tone{hz, clock().now_ms(), -1}); }

void RecordingSpeaker::tone_off() {
  if (!tones.empty() && tones.back().off_ms < 0) tones.back().off_ms = clock().now_ms();
}

Doubles& install_doubles() {
  static std::unique_ptr<Doubles> current;
  current = std::make_unique<Doubles>();
  install(&current->console, &current->keyboard, &current->clock, &current->serial, &current->speaker);
  reset_screen();
  return *current;
}

}  // namespace vantiro::platform
