// test_doubles.h: in-memory stand-ins for the machine, on a virtual clock.
//
//   MemoryConsole    counts presents; the screen buffer itself is the snapshot
//   ScriptedKeyboard keys queued up front, or due at a virtual time
//   VirtualClock     time moves only by pauses and waits, so a 12 s time-out costs microseconds
//   FakeSerial       the port; a Peer (the far end) is told every byte and line change
//   RecordingSpeaker keeps (hz, on_ms, off_ms) of every tone
//   install_doubles  puts fresh doubles in place and resets the screen
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/screen.h"

namespace vantiro::platform {

class MemoryConsole : public Console {
 public:
  uint8_t initial = 0x07;
  int presents = 0;
  bool is_shut_down = false;
  uint8_t initial_attr() override { return initial; }
  void present() override { ++presents; }
  void shutdown() override { is_shut_down = true; }
};

// Row y (1..25) of the screen buffer as raw CP437 bytes, from column x0 for n cells.
std::string screen_text(int y, int x0 = 1, int n = kCols);
uint8_t screen_attr(int x, int y);

class VirtualClock : public Clock {
 public:
  long long now = 0;
  long long waited_ms = 0;     // time spent in wait_input
  int waits = 0;               // calls of wait_input: the wake-ups a real clock would cost
  long long slept_ms = 0;      // time spent in sleep_ms
  long long now_ms() override { return now; }
  void sleep_ms(int ms) override;
  void wait_input(int ms, bool want_serial, bool want_keys) override;
};

class ScriptedKeyboard : public Keyboard {
 public:
  struct Key {
    long long at_ms;
    int word;
  };
  std::deque<Key> keys;
  // Queues a key code of the station (character 1..255 or 0xFF00 + scan), due at at_ms.
  void press(int key_code, long long at_ms = 0);
  void type(const char* text, long long at_ms = 0);
  bool key_waiting() override;
  int take_key() override;
  long long next_key_ms() const override;
};

class FakeSerial;

// The far end of the fake line.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void on_params(FakeSerial&, int /*params*/) {}
  virtual void on_byte(FakeSerial& port, int byte) = 0;  // the station sent byte at port.now()
};

class FakeSerial : public SerialPort {
 public:
  struct Rx {
    long long at_ms;
    int value;
  };
  Peer* peer = nullptr;
  std::deque<Rx> rx;
  std::vector<int> sent;          // every byte the station sent
  std::vector<int> params_log;    // every init parameter byte
  int params = -1;
  bool tx_stuck = false;          // transmitter never reports empty
  const char* fault_text = nullptr;
  long long now() const;
  void deliver(long long at_ms, int value);  // a byte (with flags in bits 8-15) becomes receivable at at_ms
  void init(int port, int params) override;
  int status(int port) override;
  int receive(int port) override;
  void send(int port, int byte) override;
  void flush_input(int port) override;         // drops the bytes already due; later ones stay on their way
  const char* fault() const override { return fault_text; }
  long long next_byte_ms() const override;
};

class RecordingSpeaker : public Speaker {
 public:
  struct Tone {
    int hz;
    long long on_ms;
    long long off_ms;
  };
  std::vector<Tone> tones;
  void tone_on(int hz) override;
  void tone_off() override;
};

struct Doubles {
  MemoryConsole console;
  ScriptedKeyboard keyboard;
  VirtualClock clock;
  FakeSerial serial;
  RecordingSpeaker speaker;
};

// Fresh doubles installed, screen reset. The returned object lives until the next call.
Doubles& install_doubles();

}  // namespace vantiro::platform
