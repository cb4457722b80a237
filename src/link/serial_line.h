// serial_line.h: byte-level driver of the pager port.
//
// The link returns every byte the station sends; com_send treats the first
// byte received after a transmission as that echo. Deadlines are whole
// seconds held in the one shared variable `first`.
//
//   com_init     port to 4800 8N2, drop what waits in the receive buffer
//   com_receive  -1, or byte | error flags << 8
//   com_send     0 = echo came back, -1 = not within the 2 s deadline, or the line's stop
//   com_send_block  com_send that no stop cuts short: a byte of the write's data block
//   com_break    init, 0x00 at 300 baud as the break, init again, with pauses
//   time_out     -1 while `first` lies ahead, 0 once reached
//   pause_or_stop  a pause that the line's stop ends early; true when it did
//
// A stop (link::stop_asked) cuts the pauses of a break short, never the
// break's own character, so a stopped transfer still leaves the pager a break.
#pragma once

#include "link/line_state.h"

namespace vantiro::link {

constexpr int com_set = 0xC7;        // 4800 baud, no parity, 2 stop bits, 8 data bits
constexpr int kBreakParams = 0x47;   // 300 baud, same framing

void com_init();
int com_receive();
int com_send(int data);
int com_send_block(int data);
void com_break();
int time_out();
bool pause_or_stop(int ms);
int ms_to_deadline();                // ms until `first` is reached (0 when it has been), for blocking waits

}  // namespace vantiro::link
