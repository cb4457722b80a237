// pager_model.h: the pager's side of the message table, with no I/O and no clock.
//
// Written from the message table alone and sharing nothing with the station's
// link code, so that a mistake in one cannot hide the same mistake in the
// other. The caller owns the line: it echoes every byte (unless the fault says
// no echo), tells the model of breaks and received bytes with the time each
// was complete, and puts the model's replies on the wire one character time
// apart. The in-process test double and build/pagersim both drive this model.
//
//   on_break   the line was held at space: back to waiting for the connect message
//   on_byte    one byte received; replies (value, earliest start) appended
//   set_fault  "name" or "name=N"; "none" clears
//   idle       no message is half received (a 0x00 now can only be a break)
//
// A pager's processor needs time for each byte it takes: with min_gap_us set,
// a byte that completes sooner than that after the last one taken is lost, as
// a busy receiver loses it. The line's echo does not depend on the processor,
// so the caller echoes it all the same. Each gap varies by up to
// gap_jitter_us either way, from a fixed seed so that runs repeat.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace pagersim {

enum class Fault {
  none,
  no_echo,               // the line returns nothing; the pager still answers
  echo_no_answer,        // bytes come back, the pager never says a word
  no_cr_after_e,         // write preparation not acknowledged
  no_cr_after_w,         // write request not acknowledged
  bad_read_checksum,     // read reply checksum off by one
  bad_version_checksum,  // version reply checksum off by one
  no_final_cr,           // read and version replies lack their closing CR
  verify_differs,        // =N: the read-back after a store differs at byte N
  no_cr_after_data,      // data stored, never acknowledged
  slow_store,            // =MS (default 6000): the store outlasts the station's 5 s
  flag_reply_byte,       // =N: reply byte N carries a framing error (test double only)
};

struct FaultSpec {
  Fault kind = Fault::none;
  int arg = 0;
};

struct FaultName {
  const char* name;
  Fault kind;
  int default_arg;
};

inline constexpr FaultName kFaultNames[] = {
    {"none", Fault::none, 0},
    {"no-echo", Fault::no_echo, 0},
    {"echo-no-answer", Fault::echo_no_answer, 0},
    {"no-cr-after-e", Fault::no_cr_after_e, 0},
    {"no-cr-after-w", Fault::no_cr_after_w, 0},
    {"bad-read-checksum", Fault::bad_read_checksum, 0},
    {"bad-version-checksum", Fault::bad_version_checksum, 0},
    {"no-final-cr", Fault::no_final_cr, 0},
    {"verify-differs", Fault::verify_differs, 0},
    {"no-cr-after-data", Fault::no_cr_after_data, 0},
    {"slow-store", Fault::slow_store, 6000},
    {"flag-reply-byte", Fault::flag_reply_byte, 0},
};

// "name" or "name=N"; false for an unknown name or a bad number.
inline bool parse_fault(const std::string& text, FaultSpec& out) {
  std::string name = text;
  std::string arg;
  if (auto eq = text.find('='); eq != std::string::npos) {
    name = text.substr(0, eq);
    arg = text.substr(eq + 1);
  }
  for (const auto& f : kFaultNames) {
    if (name != f.name) continue;
    out.kind = f.kind;
    out.arg = f.default_arg;
    if (!arg.empty()) {
      char* end = nullptr;
      long v = std::strtol(arg.c_str(), &end, 0);
      if (*end != '\0' || v < 0 || v > 1000000) return false;
      out.arg = static_cast<int>(v);
    }
    return true;
  }
  return false;
}

inline std::string fault_text(const FaultSpec& f) {
  for (const auto& n : kFaultNames)
    if (n.kind == f.kind) {
      std::string s = n.name;
      if (f.kind == Fault::verify_differs || f.kind == Fault::slow_store || f.kind == Fault::flag_reply_byte)
        s += "=" + std::to_string(f.arg);
      return s;
    }
  return "?";
}

constexpr int kEepromBytes = 128;
constexpr int kVersionChars = 76;
constexpr int kReplyFlagFraming = 0x0800;  // same bit as a UART framing error in the received value

struct Reply {
  long long ready_us;  // earliest time the byte may start on the line
  int value;           // byte, plus an error flag in bits 8..15 (test double only)
};

class PagerModel {
 public:
  uint8_t eeprom[kEepromBytes] = {};
  char version[kVersionChars + 1] = {};
  long long store_us = 200000;
  FaultSpec fault;
  bool need_break = true;                          // the connect message counts only after a break
  long long min_gap_us = 0;                        // time the processor needs after each byte it takes
  long long gap_jitter_us = 0;                     // each gap is min_gap_us plus or minus up to this
  std::function<void(const std::string&)> log;     // events, for the traffic log
  std::function<void()> stored;                    // the EEPROM has new content

  PagerModel() { set_version("PAGERSIM 128-BYTE EEPROM PAGER SIMULATOR  4800 8N2  FIRMWARE 1.00"); }

  void set_version(const std::string& text) {
    std::memset(version, ' ', kVersionChars);
    std::memcpy(version, text.data(), text.size() < kVersionChars ? text.size() : kVersionChars);
    version[kVersionChars] = '\0';
  }

  bool echoes() const { return fault.kind != Fault::no_echo; }

  bool idle() const { return state_ == State::asleep || state_ == State::ready || (state_ == State::connect && match_ == 0); }

  void on_break() {
    state_ = State::connect;
    match_ = 0;
    stored_this_session_ = false;
    note("break");
  }

  void on_byte(int byte, long long t_us, std::vector<Reply>& out) {
    byte &= 0xFF;
    if (busy(t_us)) {
      char b[64];
      std::snprintf(b, sizeof b, "byte 0x%02X lost: still busy with the last one", byte);
      note(b);
      return;
    }
    switch (state_) {
      case State::asleep:
        note("ignored before any break");
        return;
      case State::connect:
        return connect_byte(byte, t_us, out);
      case State::ready:
        return command(byte, t_us, out);
      case State::args:
        if (byte != want_[got_]) {
          note("bad request byte; request dropped");
          state_ = State::ready;
          return;
        }
        if (++got_ == want_n_) run_request(t_us, out);
        return;
      case State::data:
        data_[got_++] = static_cast<uint8_t>(byte);
        if (got_ == kEepromBytes + 1) store(t_us, out);
        return;
    }
  }

 private:
  enum class State { asleep, connect, ready, args, data };
  State state_ = State::asleep;
  int match_ = 0;
  int cmd_ = 0;
  uint8_t want_[4] = {};
  int want_n_ = 0;
  int got_ = 0;
  uint8_t data_[kEepromBytes + 1] = {};
  bool stored_this_session_ = false;
  long long busy_until_us_ = -1;
  std::minstd_rand gap_rng_{20240601};

  // True when the byte completing at t_us comes while the last one is still
  // being taken; otherwise it is taken and the processor is busy from now.
  bool busy(long long t_us) {
    if (min_gap_us <= 0 && gap_jitter_us <= 0) return false;
    if (busy_until_us_ >= 0 && t_us < busy_until_us_) return true;
    long long gap = min_gap_us;
    if (gap_jitter_us > 0) gap += static_cast<long long>(gap_rng_() % (2 * gap_jitter_us + 1)) - gap_jitter_us;
    busy_until_us_ = t_us + (gap > 0 ? gap : 0);
    return false;
  }

  static constexpr char kConnect[] = " CONNECTION ";

 public:
  // Before any break the pager sleeps unless need_break is off.
  void wake() {
    if (!need_break && state_ == State::asleep) state_ = State::connect;
  }

 private:
  void note(const std::string& s) {
    if (log) log(s);
  }

  bool answers() const { return fault.kind != Fault::echo_no_answer; }

  void put(std::vector<Reply>& out, long long t, int v) {
    if (answers()) out.push_back(Reply{t, v});
  }

  void connect_byte(int byte, long long t, std::vector<Reply>& out) {
    if (byte == static_cast<unsigned char>(kConnect[match_])) {
      if (++match_ == 12) {
        note(answers() ? "connect: CR" : "connect: silent (echo-no-answer)");
        put(out, t, 0x0D);
        state_ = State::ready;
        match_ = 0;
      }
      return;
    }
    match_ = byte == ' ' ? 1 : 0;
  }

  void expect(int cmd, std::initializer_list<uint8_t> args) {
    cmd_ = cmd;
    want_n_ = 0;
    for (uint8_t a : args) want_[want_n_++] = a;
    got_ = 0;
    state_ = State::args;
  }

  void command(int byte, long long t, std::vector<Reply>& out) {
    switch (byte) {
      case 'r': return expect('r', {0x00, 0x80});
      case 'w': return expect('w', {0x00, 0x80});
      case 'R': return expect('R', {0x00, 0xFF, 0x90, 0x4C});
      case 'e':
        if (fault.kind == Fault::no_cr_after_e) {
          note("write preparation: no CR (fault)");
          return;
        }
        note("write preparation: CR");
        put(out, t, 0x0D);
        return;
      case ' ':
        // A connect message again without a break: take it as one.
        state_ = State::connect;
        match_ = 1;
        return;
      default: {
        char b[48];
        std::snprintf(b, sizeof b, "unknown command 0x%02X ignored", byte);
        note(b);
      }
    }
  }

  void run_request(long long t, std::vector<Reply>& out) {
    state_ = State::ready;
    if (cmd_ == 'r') return read_reply(t, out);
    if (cmd_ == 'R') return version_reply(t, out);
    if (fault.kind == Fault::no_cr_after_w) {
      note("write request: no CR (fault)");
      return;
    }
    note("write request: CR, awaiting 128 bytes and checksum");
    put(out, t, 0x0D);
    state_ = State::data;
    got_ = 0;
  }

  void read_reply(long long t, std::vector<Reply>& out) {
    uint8_t img[kEepromBytes];
    std::memcpy(img, eeprom, sizeof img);
    bool differs = fault.kind == Fault::verify_differs && stored_this_session_ && fault.arg < kEepromBytes;
    if (differs) img[fault.arg] ^= 0x01;
    int flag_at = fault.kind == Fault::flag_reply_byte ? fault.arg : -1;
    reply_block(t, out, img, kEepromBytes, fault.kind == Fault::bad_read_checksum, flag_at);
    note(std::string("read: CR, 128 bytes, checksum") + (differs ? " (byte " + std::to_string(fault.arg) + " differs)" : "") +
         (fault.kind == Fault::no_final_cr ? ", no final CR (fault)" : ", CR"));
  }

  void version_reply(long long t, std::vector<Reply>& out) {
    int flag_at = fault.kind == Fault::flag_reply_byte ? fault.arg : -1;
    reply_block(t, out, reinterpret_cast<const uint8_t*>(version), kVersionChars,
                fault.kind == Fault::bad_version_checksum, flag_at);
    note("version: CR, 76 characters, checksum");
  }

  void reply_block(long long t, std::vector<Reply>& out, const uint8_t* b, int n, bool bad_sum, int flag_at) {
    put(out, t, 0x0D);
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) {
      sum += b[i];
      put(out, t, b[i] | (i == flag_at ? kReplyFlagFraming : 0));
    }
    int check = (256 - sum % 256) % 256;
    if (bad_sum) check = (check + 1) & 0xFF;
    put(out, t, check | (n == flag_at ? kReplyFlagFraming : 0));
    if (fault.kind != Fault::no_final_cr) put(out, t, 0x0D);
  }

  void store(long long t, std::vector<Reply>& out) {
    state_ = State::ready;
    unsigned sum = 0;
    for (int i = 0; i <= kEepromBytes; ++i) sum += data_[i];
    if (sum % 256 != 0) {
      note("write data: checksum wrong, nothing stored, no CR");
      return;
    }
    std::memcpy(eeprom, data_, kEepromBytes);
    stored_this_session_ = true;
    if (stored) stored();
    long long ms = fault.kind == Fault::slow_store ? fault.arg : store_us / 1000;
    if (fault.kind == Fault::no_cr_after_data) {
      note("write data: stored, no CR (fault)");
      return;
    }
    note("write data: stored, CR after " + std::to_string(ms) + " ms");
    put(out, t + (fault.kind == Fault::slow_store ? ms * 1000 : store_us), 0x0D);
  }
};

}  // namespace pagersim
