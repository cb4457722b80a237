// transfer.h: the conversation with the pager over the serial line.
//
// Each public operation reports its phase on row 25 from column 50 and
// returns a transfer result 0..7, whose text is error_msg[result].
//
//   ack_wait       0 = clean CR within sec seconds; -1 = deadline or Esc
//   connect        0 = connected; -1 = three attempts failed
//   eeprom_read    1, 2, 3, 4, or 6 with the image replaced
//   eeprom_verify  1, 2, 3, 4, 5, or 7
//   eeprom_write   1, 2, 3, or the verify's result; clears bits 6-7 of byte 112 first
//   pager_version  1, 2, 3, 4, or 6 with the text on row 25 from column 4
//
// A front end without row 25 follows a transfer through the progress hook:
//   set_progress_hook  called at the start of each phase (done 0), after every
//                      byte of a block (done of total), at each connect attempt
//                      and at each turn of the store's spinner (1..6); nullptr: none
// Each of eeprom_read, eeprom_write and pager_version ends by noting its
// result in the serial trace and flushing it.
#pragma once

namespace vantiro::link {

constexpr int kNoError = 0;
constexpr int kNoConnection = 1;
constexpr int kNoAck = 2;
constexpr int kNoData = 3;
constexpr int kChecksum = 4;
constexpr int kDataError = 5;
constexpr int kReadEnd = 6;
constexpr int kWriteEnd = 7;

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

extern int error;                        // latest transfer result, for the main loop and beep
extern const char* const error_msg[8];

int ack_wait(int sec);
int connect();
int eeprom_read();
int eeprom_verify();
int eeprom_write();
int pager_version();

}  // namespace vantiro::link
