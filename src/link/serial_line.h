// serial_line.h: byte-level driver of the pager port.
//
// The link returns every byte the station sends; com_send treats the first
// byte received after a transmission as that echo. A deadline is a value
// each wait holds for itself: a whole second of the monotonic clock.
//
//   com_init     port to 4800 8N2, drop what waits in the receive buffer
//   com_receive  -1, or byte | error flags << 8
//   com_send     0 = echo came back, -1 = not within the 2 s deadline, or the line's stop
//   com_send_block  com_send that no stop cuts short: a byte of the write's data block; *echo_by
//                is the deadline its echo had (the send's second + 2)
//   com_break    init, 0x00 at 300 baud as the break, init again, with pauses
//   deadline_in  the deadline sec whole seconds from the clock's second now
//   Deadline::passed   the clock's second has reached it
//   Deadline::ms_left  ms until it is reached (0 once it has been), for blocking waits
//   pause_or_stop  a pause that the line's stop ends early; true when it did
//
// A stop (link::stop_asked) cuts the pauses of a break short, never the
// break's own character, so a stopped transfer still leaves the pager a break.
#pragma once

namespace vantiro::link {

struct Deadline {
  long at = 0;                       // whole seconds of the monotonic clock
  bool passed() const;
  int ms_left() const;
};
Deadline deadline_in(int sec);

constexpr int com_set = 0xC7;        // 4800 baud, no parity, 2 stop bits, 8 data bits
constexpr int kBreakParams = 0x47;   // 300 baud, same framing

void com_init();
int com_receive();
int com_send(int data);
int com_send_block(int data, Deadline* echo_by = nullptr);
void com_break();
bool pause_or_stop(int ms);

}  // namespace vantiro::link
