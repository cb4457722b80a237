// The conversation with the pager: connect, read, write with read-back
// verify, version query. Every byte goes out through com_send (echo, then one
// pacing unit); replies are polled with com_receive under whole-second
// deadlines. Where a poll finds nothing the wait blocks until a byte, a key
// (only where Esc may end the wait) or the deadline.
#include "link/transfer.h"

#include <cstdio>

#include "image/pager_image.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "platform/devices.h"
#include "platform/screen.h"
#include "platform/serial_trace.h"

namespace vantiro::link {

namespace p = vantiro::platform;
using image::data_red;
using image::data_wri;

int error = 0;

const char* const error_msg[8] = {
    "!! No error !!",           "!! No connection !!",  "!! No acknowledge code !!",
    "!! No received data !!",   "!! Check sum error !!", "!! Data error !!",
    "Data read end",            "Data write end",
};

const char* const phase_text[6] = {
    "Pager connecting ", "EEPROM reading   ", "Send write data  ", "EEPROM writing   ", "EEPROM verifying ", nullptr,
};

// The connect message: blank, CONNECTION, blank.
const char connect_data[13] = " CONNECTION ";

namespace {

constexpr int RETRY = 3;
constexpr int kAck = 0x000D;
constexpr int kEsc = 0x1B;
constexpr int kStatusCol = 50;
constexpr int kSpinnerCol = 67;
constexpr int kVersionCol = 4;
constexpr int kRow = 25;
constexpr uint8_t kPhaseAttr = 0x8C;  // blinking light red
constexpr uint8_t kMarkAttr = 0x0C;   // steady light red
constexpr int kReplySeconds = 2;
constexpr int kStoreSeconds = 5;
constexpr int kImageMark = 112;       // bits 6-7 cleared before every write

void pause_units(int n) {
  for (int i = 0; i < n; ++i) p::pause(settings::delay_second);
}

// One keyboard check: a waiting key is taken; true only when it is Esc.
bool esc_pressed() {
  if (!p::key_waiting()) return false;
  return (p::take_key() & 0xFF) == kEsc;
}

ProgressHook progress_hook = nullptr;

void notify(Phase ph, int done, int total, int spinner = 0) {
  if (progress_hook) progress_hook(Progress{ph, done, total, spinner});
}

void phase(Phase ph, bool clear_rest, int total = 0) {
  p::set_attr(kPhaseAttr);
  p::gotoxy(kStatusCol, kRow);
  p::put_text(phase_text[static_cast<int>(ph)]);
  if (clear_rest) p::clreol();
  notify(ph, 0, total);
}

constexpr int kBlockBytes = image::kImageBytes + 1;  // the image and its checksum

// A mark after every 17 bytes of a block.
struct Marks {
  Phase ph;
  int count = 0;
  int done = 0;
  void byte() {
    notify(ph, ++done, kBlockBytes);
    if (++count > 16) {
      p::put_char('.');
      count = 0;
    }
  }
};

// The end of every public operation: its result goes to the serial trace.
int ended(int result) {
  char line[64];
  std::snprintf(line, sizeof line, "result %d %s", result, result >= 0 && result < 8 ? error_msg[result] : "");
  p::trace_note(line);
  p::trace_flush();
  return result;
}

// Sends the bytes in order; false at the first one the link does not return.
bool send_all(const int* bytes, int n) {
  for (int i = 0; i < n; ++i)
    if (com_send(bytes[i]) != 0) return false;
  return true;
}

// One reply byte under a fresh deadline; -1 on Esc or deadline.
int reply_byte() {
  first = p::seconds() + kReplySeconds;
  for (;;) {
    int v = com_receive();
    if (v != -1) return v;
    if (esc_pressed()) return -1;
    if (time_out() == 0) return -1;
    p::wait_input(ms_to_deadline(), true, true);
  }
}

constexpr int kReadRequest[] = {0x72, 0x00, 0x80};
constexpr int kWriteRequest[] = {0x77, 0x00, 0x80};
constexpr int kVersionRequest[] = {0x52, 0x00, 0xFF, 0x90, 0x4C};
constexpr int kVersionChars = 76;

}  // namespace

void set_progress_hook(ProgressHook hook) { progress_hook = hook; }

int ack_wait(int sec) {
  first = p::seconds() + sec;
  for (;;) {
    int v = com_receive();
    if (v == kAck) return 0;
    if (esc_pressed()) return -1;
    if (time_out() == 0) return -1;
    // A byte other than a clean CR is dropped; look again at once, more may wait.
    if (v == -1) p::wait_input(ms_to_deadline(), true, true);
  }
}

int connect() {
  phase(Phase::connecting, true, RETRY);
  for (int attempt = 0; attempt < RETRY; ++attempt) {
    p::put_char('.');
    notify(Phase::connecting, attempt + 1, RETRY);
    com_break();
    for (int i = 0; i < 12; ++i)
      if (com_send(static_cast<unsigned char>(connect_data[i])) == -1) break;
    if (ack_wait(2) == 0) {
      pause_units(2);
      return 0;
    }
  }
  return -1;
}

namespace {

int read_steps() {
  if (connect() == -1) return kNoConnection;
  phase(Phase::reading, false, kBlockBytes);
  p::set_attr(kMarkAttr);
  if (!send_all(kReadRequest, 3)) return kNoConnection;
  if (ack_wait(2) != 0) return kNoAck;
  Marks marks{Phase::reading};
  int sum = 0;
  bool flagged = false;
  for (int i = 0; i <= image::kImageBytes; ++i) {
    int v = reply_byte();
    if (v == -1) return kNoData;
    if (i < image::kImageBytes) data_red[i] = v;
    flagged |= (v & 0xFF00) != 0;
    sum = (sum + v) & 0xFFFF;
    marks.byte();
  }
  if (ack_wait(2) != 0) return kNoAck;
  // A byte that came with a receive error flag is not data the image may take,
  // even when its low bits happen to satisfy the sum.
  if ((sum & 0xFF) != 0 || flagged) return kChecksum;
  for (int i = 0; i < image::kImageBytes; ++i) data_wri[i] = data_red[i];
  return kReadEnd;
}

}  // namespace

int eeprom_read() { return ended(read_steps()); }

int eeprom_verify() {
  phase(Phase::verifying, true, kBlockBytes);
  p::set_attr(kMarkAttr);
  if (!send_all(kReadRequest, 3)) return kNoConnection;
  if (ack_wait(2) != 0) return kNoAck;
  Marks marks{Phase::verifying};
  int sum = 0;
  for (int i = 0; i <= image::kImageBytes; ++i) {
    int v = reply_byte();
    if (v == -1) return kNoData;
    // Whole values: a byte read back with an error flag differs.
    if (i < image::kImageBytes && v != data_wri[i]) return kDataError;
    sum = (sum + v) & 0xFFFF;
    marks.byte();
  }
  if (ack_wait(2) != 0) return kNoAck;
  if ((sum & 0xFF) != 0) return kChecksum;
  return kWriteEnd;
}

namespace {

int write_steps() {
  data_wri[kImageMark] &= 0x3F;
  if (connect() == -1) return kNoConnection;
  phase(Phase::sending, false, kBlockBytes);
  p::set_attr(kMarkAttr);
  if (com_send(0x65) != 0) return kNoConnection;
  if (ack_wait(2) != 0) return kNoAck;
  pause_units(3);
  if (!send_all(kWriteRequest, 3)) return kNoConnection;
  if (ack_wait(2) != 0) return kNoData;
  p::put_char('.');
  pause_units(1);
  Marks marks{Phase::sending};
  int sum = 0;
  for (int i = 0; i < image::kImageBytes; ++i) {
    com_send(data_wri[i]);
    sum = (sum + data_wri[i]) & 0xFFFF;
    marks.byte();
    // The deadline is the one this byte's send set: send time + 2 s.
    if (time_out() == 0) return kNoConnection;
  }
  if (com_send((256 - (sum % 256)) % 256) != 0) return kNoConnection;
  notify(Phase::sending, kBlockBytes, kBlockBytes);
  phase(Phase::storing, true);
  p::set_attr(kMarkAttr);
  first = p::seconds() + kStoreSeconds;
  int polls = 0;
  int spinner = 1;
  for (;;) {
    int v = com_receive();
    if (v == kAck) break;
    if (esc_pressed()) return kNoAck;
    if (settings::delay_second > 0)
      p::pause(settings::delay_second);
    else if (v == -1)
      // No pacing unit to pause for: block until the CR, a key or the deadline.
      p::wait_input(ms_to_deadline(), true, true);
    if (++polls > 10) {
      polls = 0;
      spinner = spinner == 6 ? 1 : spinner + 1;
      p::gotoxy(kSpinnerCol, kRow);
      p::put_char(static_cast<uint8_t>(spinner));
      notify(Phase::storing, 0, 0, spinner);
    }
    if (time_out() == 0) return kNoAck;
  }
  p::pause(100);
  return eeprom_verify();
}

int version_steps() {
  if (connect() == -1) return kNoConnection;
  if (!send_all(kVersionRequest, 5)) return kNoConnection;
  if (ack_wait(2) != 0) return kNoAck;
  notify(Phase::version, 0, kVersionChars + 1);
  p::set_attr(kMarkAttr);
  p::gotoxy(kVersionCol, kRow);
  p::clreol();
  int sum = 0;
  bool flagged = false;
  for (int i = 0; i <= kVersionChars; ++i) {
    int v = reply_byte();
    if (v == -1) return kNoData;
    if (i < kVersionChars) p::put_char(static_cast<uint8_t>(v & 0xFF));
    notify(Phase::version, i + 1, kVersionChars + 1);
    flagged |= (v & 0xFF00) != 0;
    sum = (sum + v) & 0xFFFF;
  }
  if (ack_wait(2) != 0) return kNoAck;
  if ((sum & 0xFF) != 0 || flagged) return kChecksum;
  return kReadEnd;
}

}  // namespace

int eeprom_write() { return ended(write_steps()); }

int pager_version() { return ended(version_steps()); }

}  // namespace vantiro::link
