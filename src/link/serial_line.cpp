// The pager port seen as the BIOS serial service: a status word to poll, a
// receive that hands back byte | flags << 8, and a send. Every wait here
// blocks in platform::wait_input until a byte or the deadline, never spins.
#include "link/serial_line.h"

#include <climits>

#include "link/line.h"
#include "platform/devices.h"
#include "platform/serial_trace.h"

namespace vantiro::link {

namespace p = vantiro::platform;

namespace {

constexpr int kSendSeconds = 2;
constexpr int kTxReady = p::kStatusTxHoldingEmpty | p::kStatusTxShiftEmpty;
// A transmitter that is not ready gives no input event to wake on; look
// again after about one character time.
constexpr int kTxPollMs = 3;

int port() { return port_no(); }

// Half the pacing unit, the step of every pause on this layer (51 gives 25).
void half_pause() { p::pause(pacing() / 2); }

// One character at the break's 300 baud: start, 8 data and 2 stop bits,
// rounded up to whole ms (36.7 ms).
constexpr int kBreakBits = 11;
constexpr int kBreakBaud = 300;
constexpr int kBreakCharMs = (kBreakBits * 1000 + kBreakBaud - 1) / kBreakBaud;

// A USB adapter may still hold the 0x00 in its own FIFO when the driver
// reports it drained; at a small pacing the port would go back to 4800 baud
// mid-character and the pager see no break. So the wait after the 0x00 is at
// least one whole character.
void break_pause() {
  int paced = 2 * (pacing() / 2);
  if (paced >= kBreakCharMs) {
    half_pause();
    half_pause();
  } else {
    p::pause(kBreakCharMs);
  }
}

}  // namespace

void com_init() {
  p::serial().set_device(line().device.c_str());
  p::serial().init(port(), com_set);
  // The OS buffers what a UART would have dropped: the unread tail of a broken
  // reply would otherwise turn up as echoes and acknowledges of the next transfer.
  p::serial().flush_input(port());
  com_receive();
}

int com_receive() {
  if (!(p::serial().status(port()) & p::kStatusDataReady)) return -1;
  return p::serial().receive(port()) & 0xFFFF;
}

namespace {

// Keys wake a wait only for a line whose stop may want them, and only while
// none is queued: a queued key that is no stop would wake every wait at once.
bool watch_keys() { return line().stop && !p::key_waiting(); }

int send_byte(int data, bool stoppable, Deadline* echo_by) {
  // A stopped transfer sends nothing more: not even a byte whose echo it would not wait for.
  if (stoppable && stop_asked()) return -1;
  // The wait for the transmitter shares the send's deadline, so a port that
  // never gets ready (an adapter pulled out) fails the byte instead of hanging.
  Deadline by = deadline_in(kSendSeconds);
  if (echo_by) *echo_by = by;
  int status;
  // Only the transmitter is looked at: the device can hold no echo of a byte not yet sent.
  while (!((status = p::serial().tx_status(port())) & kTxReady)) {
    if (by.passed() || (stoppable && stop_asked())) return -1;
    int ms = by.ms_left();
    p::wait_input(ms < kTxPollMs ? ms : kTxPollMs, false, stoppable && watch_keys());
  }
  p::serial().send(port(), data & 0xFF);
  by = deadline_in(kSendSeconds);
  if (echo_by) *echo_by = by;
  // The echo is a character time away at the soonest. With nothing taken in
  // and not yet read before the send, the wait sees whatever comes; a look
  // first would only find the line empty, a system call per byte.
  bool look = (status & p::kStatusDataReady) != 0;
  for (;;) {
    if (by.passed()) return -1;
    // The first byte back is taken as the echo, whatever it holds.
    if (look && com_receive() != -1) {
      // The two half-unit pauses, slept as one: a wake-up fewer per byte. A stop may cut it short.
      if (stoppable) pause_or_stop(2 * (pacing() / 2));
      else p::pause(2 * (pacing() / 2));
      return 0;
    }
    look = true;
    // A stop ends the wait for an echo at once: a pager that echoes nothing
    // would otherwise hold it for the whole deadline.
    if (stoppable && stop_asked()) return -1;
    // Keys stay queued during a send: only the port, or a stop, may end this wait early.
    p::wait_input(by.ms_left(), true, stoppable && watch_keys());
  }
}

}  // namespace

int com_send(int data) { return send_byte(data, true, nullptr); }

int com_send_block(int data, Deadline* echo_by) { return send_byte(data, false, echo_by); }

bool pause_or_stop(int ms) {
  if (!line().stop) {
    p::pause(ms);
    return false;
  }
  const long long end = p::now_ms() + ms;
  for (;;) {
    if (stop_asked()) return true;
    const long long left = end - p::now_ms();
    if (left <= 0) return false;
    if (!watch_keys()) {
      p::pause(static_cast<int>(left));
      return stop_asked();
    }
    p::wait_input(static_cast<int>(left), false, true);
  }
}

void com_break() {
  p::trace_note("break");
  com_init();
  if (!pause_or_stop(pacing() / 2)) pause_or_stop(pacing() / 2);
  p::serial().init(port(), kBreakParams);
  p::serial().send(port(), 0x00);
  // A stopped transfer waits out only the break's character, whatever the pacing.
  if (stop_asked())
    p::pause(kBreakCharMs);
  else
    break_pause();
  com_init();
  if (!pause_or_stop(pacing() / 2)) pause_or_stop(pacing() / 2);
}

Deadline deadline_in(int sec) { return Deadline{p::seconds() + sec}; }

bool Deadline::passed() const { return p::seconds() - at >= 0; }

int Deadline::ms_left() const {
  long long ms = static_cast<long long>(at) * 1000 - p::now_ms();
  if (ms <= 0) return 0;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace vantiro::link
