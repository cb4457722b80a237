// serial_trace.h: a record of everything on the pager line, for finding out what a cable or pager did.
//
// One line per event: monotonic seconds to the microsecond, the direction
// (">>" sent, "<<" received, "--" an event), then the event:
//   12.345678 -- open /dev/ttyUSB0 4800 8N2
//   12.347970 >> 20
//   12.350262 << 0d framing
//   12.400000 -- line 300 8N2
//   12.500000 -- result 6 Data read end
// Lines are kept in memory and appended to the file only at trace_flush (the
// end of each operation and of the run), so tracing costs the transfer no
// file system calls.
//
//   traced_port   the port with every call recorded; inner itself when path is null or empty.
//                 One trace per process; false in *ok when the file cannot be opened for appending.
//                 Only a regular file is opened (or created), without blocking, and behind a link
//                 only a link of this user or of the file's owner; it stays open for the process
//   trace_note    one "--" line of the caller's own (a break, an operation's result); nothing without a trace
//   trace_flush   appends what is held to the file; nothing without a trace
//   trace_fault   why the trace could not be opened or the latest append failed; "" when neither
#pragma once
#include "platform/devices.h"

namespace vantiro::platform {

SerialPort* traced_port(SerialPort* inner, const char* path, bool* ok);
void trace_note(const char* text);
void trace_flush();
const char* trace_fault();

}  // namespace vantiro::platform
