// devices.h: the machine services behind the station, one small interface each.
//
// main installs the real backends (terminal, termios port, monotonic clock,
// sound); tests install doubles (memory console, scripted keys, virtual clock,
// a pager double on the port). Everything above this layer calls only the
// free procedures at the bottom of this header.
//
//   Console    sends the screen buffer to the device, restores it on exit
//   Keyboard   BIOS-style keystrokes: scan code << 8 | character code
//   Clock      monotonic milliseconds, pauses, and the one blocking wait
//   SerialPort the BIOS serial service: init, status, receive, send
//   Speaker    a tone on or off
#pragma once
#include <cstdint>

namespace vantiro::platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual uint8_t initial_attr() = 0;   // the attribute under the cursor when the program started
  virtual void present() = 0;           // bring the device up to date with the screen buffer (changed cells only)
  virtual void shutdown() = 0;          // give the device back as it was found; safe to call twice
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // A keystroke is ready; never blocks. The terminal's keyboard ends the
  // process (exit_process(1)) when it finds the terminal hung up, since no key can ever come.
  virtual bool key_waiting() = 0;
  virtual int take_key() = 0;           // the waiting keystroke (scan << 8 | char); call only after key_waiting()
  virtual int poll_fd() const { return -1; }          // fd to block on for input, or -1
  virtual long long next_key_ms() const { return -1; } // doubles: virtual time of the next key, or -1
};

// Port status bits of BIOS function 03h that the line driver tests.
constexpr int kStatusDataReady = 0x0100;
constexpr int kStatusTxHoldingEmpty = 0x2000;
constexpr int kStatusTxShiftEmpty = 0x4000;
// Receive error flags of BIOS function 02h (high byte of the received value).
constexpr int kRxOverrun = 0x0200;
constexpr int kRxParity = 0x0400;
constexpr int kRxFraming = 0x0800;
constexpr int kRxBreak = 0x1000;

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual void init(int port, int params) = 0;  // BIOS 00h: (re)open the port if needed and set the line parameter byte
  virtual int status(int port) = 0;             // BIOS 03h status word (kStatus* bits)
  // The same for a wait on the transmitter: data ready only for bytes already taken in, so a look
  // costs no read of a device that can only be empty yet (the echo of a byte not yet sent).
  virtual int tx_status(int port) { return status(port); }
  virtual int receive(int port) = 0;            // BIOS 02h: byte | error flags << 8; only after data ready
  virtual void send(int port, int byte) = 0;    // BIOS 01h: low 8 bits go out
  virtual void flush_input(int /*port*/) {}    // drop every received byte not yet taken
  // The device every port number opens from the next init on; null or "": the number's own (com_device).
  virtual void set_device(const char* /*path*/) {}
  virtual const char* fault() const { return nullptr; }  // "path: reason" while the port cannot be used
  virtual int poll_fd() const { return -1; }
  // A wait on poll_fd has just ended; readable: it saw input. A port may skip the read of a line that
  // had none to give at its next look.
  virtual void polled(bool /*readable*/) {}
  virtual long long next_byte_ms() const { return -1; }  // doubles: virtual time of the next received byte
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual long long now_ms() = 0;       // monotonic; wall-clock changes never move it
  virtual void sleep_ms(int ms) = 0;    // returns after ms (0: at once)
  // Blocks until ms have passed (ms < 0: no limit), or earlier once the port
  // (want_serial) or the keyboard (want_keys) may have input. Never spins.
  virtual void wait_input(int ms, bool want_serial, bool want_keys) = 0;
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void tone_on(int hz) = 0;     // sound until tone_off
  virtual void tone_off() = 0;
};

// Installs the backends; null leaves a slot as it is. Not owned.
void install(Console* c, Keyboard* k, Clock* t, SerialPort* s, Speaker* sp);
Console& console();
Keyboard& keyboard();
Clock& clock();
SerialPort& serial();
Speaker& speaker();

long seconds();                       // whole seconds of the monotonic clock (deadlines)
long long now_ms();
void pause(int ms);                   // flushes the screen, then sleeps; ms <= 0 returns at once
void wait_input(int ms, bool want_serial, bool want_keys);  // flushes the screen, then Clock::wait_input
int read_key();                       // flushes, blocks until a keystroke, returns scan << 8 | char; may end the process as key_waiting
bool key_waiting();                   // Keyboard::key_waiting: may end the process on a hung-up terminal
int take_key();
void tone_on(int hz);
void tone_off();
[[noreturn]] void exit_process(int code);  // console shutdown, then the process ends with code

}  // namespace vantiro::platform
