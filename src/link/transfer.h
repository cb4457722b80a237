// transfer.h: the conversation with the pager over the serial line.
//
// Each public operation reports its phase on row 25 from column 50 and
// returns a Result, whose text is error_msg[result].
//
//   ack_wait       0 = clean CR within sec seconds; -1 = deadline or Esc
//   connect        0 = connected; -1 = three attempts failed
//   eeprom_read    kNoConnection, kNoAck, kNoData, kChecksum, or kReadEnd with the image replaced
//   eeprom_verify  kNoConnection, kNoAck, kNoData, kChecksum, kDataError, or kWriteEnd
//   eeprom_write   kNoConnection, kNoAck, kNoData, or the verify's result; clears bits 6-7 of byte 112 first
//   pager_version  kNoConnection, kNoAck, kNoData, kChecksum, or kReadEnd with the text on row 25 from column 4
//                  and in version_text (line_state.h)
//   version_utf8   version_text[0..version_len) as UTF-8, trailing blanks and NULs cut
//
// The line's state (the latest result in `error`, the deadline `first`) is in
// link/line_state.h; the port is settings::com_port and its fault text
// platform::serial().fault().
//
// A front end without row 25 follows a transfer through the progress hook:
//   set_progress_hook  called at the start of each phase (done 0), after every
//                      byte of a block (done of total), at each connect attempt
//                      and at each turn of the store's spinner (1..6); nullptr: none
// Each of eeprom_read, eeprom_write and pager_version ends by noting its
// result in the serial trace and flushing it.
#pragma once

#include <iterator>
#include <string>

#include "link/line_state.h"

namespace vantiro::link {

enum Result : int {
  kNoError = 0,                          // nothing ran, or the pass has shown the last result
  kNoConnection = 1,
  kNoAck = 2,
  kNoData = 3,
  kChecksum = 4,
  kDataError = 5,
  kReadEnd = 6,                          // a read (or the version query) went through
  kWriteEnd = 7,                         // a write went through and verified
  kResultCount,
};

inline constexpr const char* error_msg[] = {
    "!! No error !!",           "!! No connection !!",  "!! No acknowledge code !!",
    "!! No received data !!",   "!! Check sum error !!", "!! Data error !!",
    "Data read end",            "Data write end",
};
static_assert(std::size(error_msg) == kResultCount, "one text per transfer result");

// A transfer that did not go through: every result but kNoError and the two ends.
constexpr bool failed(int r) { return r != kNoError && r < kReadEnd; }
// A result with a text to show on row 25.
constexpr bool shown(int r) { return r > kNoError && r < kResultCount; }

enum class Phase { connecting, reading, sending, storing, verifying, version };
extern const char* const phase_text[6];  // row 25's text of each phase; version has none there

struct Progress {
  Phase phase;
  int done;     // bytes (connecting: attempts) so far
  int total;    // of a block, 0 when not counted
  int spinner;  // storing: 1..6, else 0
};
using ProgressHook = void (*)(const Progress&);
void set_progress_hook(ProgressHook hook);

int ack_wait(int sec);
int connect();
Result eeprom_read();
Result eeprom_verify();
Result eeprom_write();
Result pager_version();
std::string version_utf8();

}  // namespace vantiro::link
