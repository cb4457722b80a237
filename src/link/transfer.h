// transfer.h: the conversation with the pager over the serial line.
//
// Each public operation tells the line's observer every step and its
// followers its phases (link/line.h); it returns a Result (link/results.h),
// whose text is error_msg[result]. Esc, or the line's stop
// hook, ends a wait that may end early.
//
//   ack_wait       0 = clean CR within sec seconds; -1 = deadline or Esc
//   connect        0 = connected; -1 = three attempts failed
//   probe          one connect attempt whose acknowledge wait is ack_ms: 0 = a pager answered, -1 = none;
//                  a presence probe for a wait, not a transfer: no phase, no event, no result
//   eeprom_read    kNoConnection, kNoAck, kNoData, kChecksum, or kReadEnd with the image replaced
//   eeprom_verify  kNoConnection, kNoAck, kNoData, kChecksum, kDataError, or kWriteEnd; the read-back,
//                  the first difference and the bytes read in *report
//   eeprom_write   kNoConnection, kNoAck, kNoData, or the verify's result; clears bits 6-7 of byte 112 first;
//                  with the line's same_pager: the read's failures, or kNoError when it is the same pager
//   pager_version  kNoConnection, kNoAck, kNoData, kChecksum, or kReadEnd with the text in
//                  report->version_text, each character an event as it comes
//   version_utf8   a report's version_text[0..version_len) as UTF-8, trailing blanks and NULs cut
//   read_back      a report's received bytes as an image (their low 8 bits)
// A report may be null where the caller wants only the result.
//
// The line's state is in link/line_state.h;
// each wait holds its own deadline (link/serial_line.h); its context (port, device, pacing, hooks) in link/line.h,
// and the port's fault text is platform::serial().fault().
// Each of eeprom_read, eeprom_write and pager_version ends by noting its
// result in the serial trace and flushing it.
#pragma once

#include <string>

#include "image/pager_image.h"
#include "link/line.h"
#include "link/line_state.h"
#include "link/results.h"

namespace vantiro::link {

// What one transfer found besides its result.
struct Report {
  int verify_at = -1;                              // the verify's first differing byte, -1 none
  int verify_read = 0;                             // read-back bytes in received (128: the whole block)
  // The latest block the pager sent in this transfer (a write's read first, then its verify), each
  // byte as the port gave it: a receive error's flag above the low 8 bits.
  int received[image::kImageBytes] = {};
  unsigned char version_text[kVersionChars] = {};  // the version query's text as the pager sent it, CP437
  int version_len = 0;                             // characters received (kVersionChars after a good query)
};

int ack_wait(int sec);
int connect();
int probe(int ack_ms);
Result eeprom_read();
Result eeprom_verify(Report* report);
Result eeprom_write(Report* report = nullptr);
Result pager_version(Report* report = nullptr);
std::string version_utf8(const Report& report);
image::Image read_back(const Report& report);

}  // namespace vantiro::link
