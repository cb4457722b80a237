// The conversation with the pager: connect, read, write with read-back
// verify, version query. What it does it tells the line's observer and its
// followers; it draws nothing itself. Every byte goes out through com_send (echo, then one
// pacing unit); replies are polled with com_receive under whole-second
// deadlines. Where a poll finds nothing the wait blocks until a byte, a key
// (only where Esc may end the wait) or the deadline.
#include "link/transfer.h"

#include <cstdio>

#include "image/pager_image.h"
#include "link/serial_line.h"
#include "platform/cp437.h"
#include "platform/devices.h"
#include "platform/serial_trace.h"

namespace vantiro::link {

namespace p = vantiro::platform;
using image::data_wri;

// The connect message: blank, CONNECTION, blank.
const char connect_data[13] = " CONNECTION ";

namespace {

constexpr int RETRY = 3;
constexpr int kAck = 0x000D;
constexpr int kEsc = 0x1B;
constexpr int kReplySeconds = 2;
constexpr int kStoreSeconds = 5;
constexpr int kPollsPerStep = 11;     // store-wait polls per spinner step
constexpr int kSpinMs = 100;          // spinner step of the unpaced store wait

// Pauses before a write's data block: the line's stop ends them.
void pause_units(int n) {
  for (int i = 0; i < n; ++i)
    if (pause_or_stop(pacing())) return;
}

// One keyboard check: a waiting key is taken; true only when it is Esc. The
// line's stop request counts as an Esc.
bool esc_pressed() {
  if (line().stop && line().stop()) return true;
  if (!p::key_waiting()) return false;
  return (p::take_key() & 0xFF) == kEsc;
}

void observe(Event::Kind kind, Phase ph, int value = 0) {
  if (line().observe) line().observe(Event{kind, ph, value});
}

void notify(Phase ph, int done, int total, int spinner = 0) {
  if (line().progress) line().progress(Progress{ph, done, total, spinner});
}

void phase(Phase ph, int total = 0) {
  observe(Event::Kind::phase, ph);
  notify(ph, 0, total);
}

constexpr int kBlockBytes = image::kImageBytes + 1;  // the image and its checksum

// Each byte of a block to the observer, and to the followers unless only the phase's start is theirs.
struct Marks {
  Phase ph;
  bool each_byte = true;  // false: the followers hear of the phase's start alone, not of every byte
  int done = 0;
  void byte() {
    ++done;
    if (each_byte) notify(ph, done, kBlockBytes);
    observe(Event::Kind::byte, ph, done);
  }
};

// The end of every public operation: its result goes to the serial trace.
Result ended(Result result) {
  char line[64];
  std::snprintf(line, sizeof line, "result %d %s", result, shown(result) ? error_msg[result] : "");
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

// A reply's bytes come a character time apart at the soonest (11 bits at 4800 baud).
constexpr int kCharUs = 2292;
// The most bytes of a reply one wake-up takes.
constexpr int kBatchBytes = 32;

// One reply byte under a fresh deadline; -1 on Esc or deadline. due: the bytes of the reply still
// to come, this one included. With none waiting, the wait first sleeps out the character times of
// all but the last of them (a batch's at most), where a key still wakes it, and takes what came
// in one look: a wake-up per batch, not per byte. Only a reply's last byte is waited for on the
// line itself, so the reply ends as soon as it did.
int reply_byte(int due = 1) {
  const Deadline by = deadline_in(kReplySeconds);
  for (bool slept = false;; slept = true) {
    int v = com_receive();
    if (v != -1) return v;
    if (esc_pressed()) return -1;
    if (by.passed()) return -1;
    const int ahead = (due < kBatchBytes ? due : kBatchBytes) - 1;
    if (!slept && ahead > 0)
      p::wait_input(ahead * kCharUs / 1000, false, true);
    else
      p::wait_input(by.ms_left(), true, true);
  }
}

// What one look at the line found while a clean CR is awaited.
constexpr int kGotNothing = -1;
constexpr int kGotJunk = 0;
constexpr int kGotAck = 1;
// At most one queue's worth per look, so a line that never stops sending
// still leaves the wait time to see Esc and its deadline.
constexpr int kDrainMax = 4096;
// After a batch of bytes that held no CR the line is looked at again only
// after about a character time: a real UART brings no more than one byte in
// that time, while a flooding pty would otherwise keep the station busy
// taking bytes it drops.
constexpr int kJunkPauseMs = 3;

// Takes every byte that waits, up to kDrainMax, until a clean CR; the others are dropped.
int take_for_ack() {
  int v = com_receive();
  if (v == -1) return kGotNothing;
  for (int n = 1;; ++n) {
    if (v == kAck) return kGotAck;
    if (n == kDrainMax) return kGotJunk;
    v = com_receive();
    if (v == -1) return kGotJunk;
  }
}

constexpr int kReadRequest[] = {0x72, 0x00, 0x80};
constexpr int kWriteRequest[] = {0x77, 0x00, 0x80};
constexpr int kVersionRequest[] = {0x52, 0x00, 0xFF, 0x90, 0x4C};

}  // namespace

int ack_wait(int sec) {
  const Deadline by = deadline_in(sec);
  for (;;) {
    // Before the look at the line: an acknowledge that came meanwhile must not carry a stopped transfer on.
    if (stop_asked()) return -1;
    const int got = take_for_ack();
    if (got == kGotAck) return 0;
    if (esc_pressed()) return -1;
    if (by.passed()) return -1;
    if (got == kGotNothing)
      p::wait_input(by.ms_left(), true, true);
    else
      p::pause(kJunkPauseMs);
  }
}

int connect() {
  phase(Phase::connecting, RETRY);
  for (int attempt = 0; attempt < RETRY; ++attempt) {
    // An Esc ends one attempt; a stop ends the connect.
    if (stop_asked()) return -1;
    observe(Event::Kind::attempt, Phase::connecting, attempt + 1);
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

int probe(int ack_ms) {
  if (stop_asked()) return -1;
  com_break();
  for (int i = 0; i < 12; ++i)
    if (com_send(static_cast<unsigned char>(connect_data[i])) == -1) return -1;
  // A pager answers the connect within a character time or two of its last byte; the short wait
  // is what lets an empty cradle be seen at once, where a transfer's connect allows it seconds.
  for (const long long end = p::now_ms() + ack_ms;;) {
    if (stop_asked()) return -1;
    const int got = take_for_ack();
    if (got == kGotAck) return 0;
    const long long left = end - p::now_ms();
    if (left <= 0) return -1;
    if (got == kGotNothing)
      p::wait_input(static_cast<int>(left), true, true);
    else
      p::pause(kJunkPauseMs);
  }
}

namespace {

// The read request and its reply into got, on a link already connected. A write's check
// first reports no byte of it: its followers need the write's own progress, not a second block's.
Result read_reply(int (&got)[image::kImageBytes], bool each_byte = true) {
  phase(Phase::reading, kBlockBytes);
  if (!send_all(kReadRequest, 3)) return kNoConnection;
  if (ack_wait(2) != 0) return kNoAck;
  Marks marks{Phase::reading, each_byte};
  int sum = 0;
  bool flagged = false;
  for (int i = 0; i <= image::kImageBytes; ++i) {
    int v = reply_byte(kBlockBytes - i);
    if (v == -1) return kNoData;
    if (i < image::kImageBytes) got[i] = v;
    flagged |= (v & 0xFF00) != 0;
    sum = (sum + v) & 0xFFFF;
    marks.byte();
  }
  if (ack_wait(2) != 0) return kNoAck;
  // A byte that came with a receive error flag is not data the image may take,
  // even when its low bits happen to satisfy the sum.
  if ((sum & 0xFF) != 0 || flagged) return kChecksum;
  return kReadEnd;
}

Result read_steps() {
  if (connect() == -1) return kNoConnection;
  int got[image::kImageBytes];
  const Result r = read_reply(got);
  if (r != kReadEnd) return r;
  for (int i = 0; i < image::kImageBytes; ++i) data_wri[i] = got[i];
  return kReadEnd;
}

}  // namespace

Result eeprom_read() { return ended(read_steps()); }

Result eeprom_verify(Report* report) {
  Report none;
  Report& r = report ? *report : none;
  r.verify_at = -1;
  r.verify_read = 0;
  phase(Phase::verifying, kBlockBytes);
  if (!send_all(kReadRequest, 3)) return kNoConnection;
  if (ack_wait(2) != 0) return kNoAck;
  Marks marks{Phase::verifying};
  int sum = 0;
  for (int i = 0; i <= image::kImageBytes; ++i) {
    int v = reply_byte(kBlockBytes - i);
    if (v == -1) return r.verify_at >= 0 ? kDataError : kNoData;
    if (i < image::kImageBytes) {
      r.received[i] = v;
      r.verify_read = i + 1;
      // Whole values: a byte read back with an error flag differs.
      if (v != data_wri[i] && r.verify_at < 0) {
        r.verify_at = i;
        if (!line().whole_verify) return kDataError;
      }
    }
    sum = (sum + v) & 0xFFFF;
    marks.byte();
  }
  if (r.verify_at >= 0) {
    ack_wait(2);  // the closing CR, so the line is quiet again; the result is the difference
    return kDataError;
  }
  if (ack_wait(2) != 0) return kNoAck;
  if ((sum & 0xFF) != 0) return kChecksum;
  return kWriteEnd;
}

namespace {

Result write_steps(Report* report) {
  Report none;
  if (!report) report = &none;
  data_wri[image::kUserMsgCode] &= 0x3F;
  if (connect() == -1) return kNoConnection;
  if (line().same_pager) {
    // Asked in this connection, before a byte of the write: the pager still there is not written again.
    if (const Result r = read_reply(report->received, false); r != kReadEnd) return r;
    if (line().same_pager(read_back(*report))) return kNoError;
  }
  if (line().connected && !line().connected()) return kNoError;
  phase(Phase::sending, kBlockBytes);
  if (com_send(0x65) != 0) return kNoConnection;
  if (ack_wait(2) != 0) return kNoAck;
  pause_units(3);
  if (!send_all(kWriteRequest, 3)) return kNoConnection;
  if (ack_wait(2) != 0) return kNoData;
  observe(Event::Kind::request_taken, Phase::sending);
  pause_units(1);
  // The last point a stop leaves the pager untouched; from the first data byte on nothing cuts the block short.
  if (stop_asked()) return kNoData;
  if (line().block && !line().block()) return kNoData;
  Marks marks{Phase::sending};
  int sum = 0;
  for (int i = 0; i < image::kImageBytes; ++i) {
    Deadline echo_by;
    com_send_block(data_wri[i], &echo_by);
    sum = (sum + data_wri[i]) & 0xFFFF;
    marks.byte();
    // The deadline is the one this byte's send set: send time + 2 s.
    if (echo_by.passed()) return kNoConnection;
  }
  if (com_send_block((256 - (sum % 256)) % 256) != 0) return kNoConnection;
  notify(Phase::sending, kBlockBytes, kBlockBytes);
  phase(Phase::storing);
  const Deadline by = deadline_in(kStoreSeconds);
  // The spinner steps once per kPollsPerStep pacing units, as a poll of the line lasted one unit;
  // unpaced, every kSpinMs. The wait blocks until the CR, a key, the deadline or the spinner's next
  // step, so it wakes once a step, not once a unit. Bytes that were not the CR cost a unit's pause
  // (a character time's unpaced), so a flooding line can't spin.
  const int step_ms = pacing() > 0 ? kPollsPerStep * pacing() : kSpinMs;
  int spinner = 1;
  long long spin_at = p::now_ms() + step_ms;
  for (;;) {
    const int got = take_for_ack();
    if (got == kGotAck) break;
    if (esc_pressed()) return kNoAck;
    if (got == kGotNothing) {
      const long long to_spin = spin_at - p::now_ms();
      const int ms = by.ms_left();
      p::wait_input(to_spin < ms ? static_cast<int>(to_spin < 0 ? 0 : to_spin) : ms, true, true);
    } else {
      p::pause(pacing() > 0 ? pacing() : kJunkPauseMs);
    }
    if (p::now_ms() >= spin_at) {
      spin_at = p::now_ms() + step_ms;
      spinner = spinner == 6 ? 1 : spinner + 1;
      observe(Event::Kind::spinner, Phase::storing, spinner);
      notify(Phase::storing, 0, 0, spinner);
    }
    if (by.passed()) return kNoAck;
  }
  p::pause(100);
  return eeprom_verify(report);
}

Result version_steps(Report& r) {
  r.version_len = 0;
  if (connect() == -1) return kNoConnection;
  if (!send_all(kVersionRequest, 5)) return kNoConnection;
  if (ack_wait(2) != 0) return kNoAck;
  notify(Phase::version, 0, kVersionChars + 1);
  observe(Event::Kind::version_begin, Phase::version);
  int sum = 0;
  bool flagged = false;
  for (int i = 0; i <= kVersionChars; ++i) {
    int v = reply_byte(kVersionChars + 1 - i);
    if (v == -1) return kNoData;
    if (i < kVersionChars) {
      observe(Event::Kind::version_char, Phase::version, v & 0xFF);
      r.version_text[i] = static_cast<unsigned char>(v & 0xFF);
      r.version_len = i + 1;
    }
    notify(Phase::version, i + 1, kVersionChars + 1);
    flagged |= (v & 0xFF00) != 0;
    sum = (sum + v) & 0xFFFF;
  }
  if (ack_wait(2) != 0) return kNoAck;
  if ((sum & 0xFF) != 0 || flagged) return kChecksum;
  return kReadEnd;
}

}  // namespace

Result eeprom_write(Report* report) { return ended(write_steps(report)); }

Result pager_version(Report* report) {
  Report none;
  return ended(version_steps(report ? *report : none));
}

image::Image read_back(const Report& report) {
  image::Image img{};
  for (int i = 0; i < image::kImageBytes; ++i) img[i] = static_cast<uint8_t>(report.received[i] & 0xFF);
  return img;
}

std::string version_utf8(const Report& r) {
  int n = r.version_len;
  while (n > 0 && (r.version_text[n - 1] == ' ' || r.version_text[n - 1] == 0)) --n;
  return p::cp437_utf8(r.version_text, n);
}

}  // namespace vantiro::link
