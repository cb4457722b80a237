// The station's receive path against a far end that answers from the fuzz input.
//
// Whatever comes back over the line (echoes late, missing or corrupted,
// acknowledges with error flags, floods, short or bad blocks, Esc pressed at
// any moment), every transfer returns a result of its own table, the image
// changes only through a read that returns 6 (and a write's clearing of bits
// 6-7 of byte 112), and no operation hangs on the virtual clock.
//
// Input: byte 0 the setup (bits 0-1 pacing unit 50/0/1/51, bits 2-3 number
// of operations - 1, bit 4 one key pressed, bit 5 a second key, bit 6 the
// transmitter stuck during the first operation); byte 1 the operations, two
// bits each (0 read, 1 write, 2 version, 3 read); then per key three bytes
// (time / 16 ms, 2 bytes; the key: odd = Esc); then the far end's script,
// one command per byte the station sends (see FuzzPeer::on_byte).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/pager_image.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"

namespace pl = vantiro::platform;
namespace link = vantiro::link;
namespace img = vantiro::image;
namespace s = vantiro::settings;

namespace {

struct Script {
  const uint8_t* p = nullptr;
  size_t n = 0;
  bool empty() const { return n == 0; }
  int next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  int next16() { return next() | next() << 8; }
};

constexpr int kAck = 0x0D;
constexpr long long kLineMs = 3;  // about one character time at 4800 baud

// Per byte the station sends, one command: bits 6-7 the echo (0, 1 clean;
// 2 late by next*12 ms; 3 the 16-bit value next16, none for 0xFFFF); bits 0-3
// the answer:
//    5 CR                      6 CR late by next*25 ms
//    7 CR with flags next      8 next bytes, count next
//    9 next16 values, count next & 63
//   10 a block: CR, 128 bytes (76 with bit 4), checksum, CR; the bytes from the
//      script, or with bit 5 from the pager's memory
//   11 as 10, the checksum off by next; for 0 the final CR left off instead
//   12 as 10, cut after next bytes
//   13 next CRs at once
//   14 the pager stores the 128 bytes before this one (the write data before
//      its checksum), CR after next*25 ms
//   others: no answer
class FuzzPeer : public pl::Peer {
 public:
  Script script;
  uint8_t eeprom[128] = {};
  std::vector<int> got;
  long long delivered = 0;

  void on_byte(pl::FakeSerial& port, int byte) override {
    got.push_back(byte);
    if (script.empty()) return;  // the line goes dead
    const int op = script.next();
    long long t = port.now() + kLineMs;
    switch (op >> 6) {
      case 0:
      case 1: put(port, t, byte); break;
      case 2: put(port, t + 12LL * script.next(), byte); break;
      default: {
        int v = script.next16();
        if (v != 0xFFFF) put(port, t, v);
      }
    }
    t += kLineMs;
    switch (op & 0x0F) {
      case 5: put(port, t, kAck); break;
      case 6: put(port, t + 25LL * script.next(), kAck); break;
      case 7: put(port, t, kAck | script.next() << 8); break;
      case 8:
        for (int k = script.next(); k > 0; --k, t += kLineMs) put(port, t, script.next());
        break;
      case 9:
        for (int k = script.next() & 63; k > 0; --k, t += kLineMs) put(port, t, script.next16());
        break;
      case 10:
      case 11:
      case 12: block(port, t, op); break;
      case 13:
        for (int k = script.next(); k > 0; --k) put(port, t, kAck);
        break;
      case 14:
        if (got.size() >= 129)
          for (int i = 0; i < 128; ++i) eeprom[i] = static_cast<uint8_t>(got[got.size() - 129 + i]);
        put(port, t + 25LL * script.next(), kAck);
        break;
      default: break;
    }
  }

 private:
  void put(pl::FakeSerial& port, long long at, int v) {
    port.deliver(at, v);
    ++delivered;
  }

  void block(pl::FakeSerial& port, long long t, int op) {
    const int n = (op & 0x10) ? 76 : 128;
    const bool from_memory = op & 0x20;
    const int off = (op & 0x0F) == 11 ? script.next() : -1;
    const int cut = (op & 0x0F) == 12 ? script.next() : 1000;
    int sent = 0;
    auto emit = [&](int v) {
      if (sent++ < cut) put(port, t, v);
      t += kLineMs;
    };
    emit(kAck);
    int sum = 0;
    for (int i = 0; i < n; ++i) {
      int v = from_memory ? eeprom[i] : script.next();
      sum += v;
      emit(v);
    }
    int check = (256 - sum % 256) % 256;
    if (off > 0) check = (check + off) & 0xFF;
    emit(check);
    if (off != 0) emit(kAck);
  }
};

FuzzPeer* the_peer = nullptr;
pl::FakeSerial* the_serial = nullptr;

// The virtual clock, watched: a call may take 60 s plus about 2 s for every
// byte that went either way (each one may legitimately use up a deadline);
// beyond that it is stuck. A clock read twenty million times over without time
// moving is a loop that never waits.
class WatchedClock : public pl::VirtualClock {
 public:
  long long call_start = 0;
  long long call_events = 0;
  const char* op_name = "";
  long long reads_still = 0;

  long long now_ms() override {
    if (++reads_still > 20000000) stuck("the clock is polled without any wait");
    return now;
  }
  void sleep_ms(int ms) override {
    VirtualClock::sleep_ms(ms);
    moved();
  }
  void wait_input(int ms, bool want_serial, bool want_keys) override {
    VirtualClock::wait_input(ms, want_serial, want_keys);
    moved();
  }

 private:
  void moved() {
    reads_still = 0;
    const long long events = static_cast<long long>(the_serial->sent.size()) + the_peer->delivered - call_events;
    if (now - call_start > 60000 + 2100 * events) stuck("the operation runs on past every deadline");
  }
  [[noreturn]] void stuck(const char* why) {
    std::fprintf(stderr, "link_fuzz: %s: %s after %lld virtual ms\n", op_name, why, now - call_start);
    std::abort();
  }
};

[[noreturn]] void fail(const char* op, int result, const char* what) {
  std::fprintf(stderr, "link_fuzz: %s returned %d: %s\n", op, result, what);
  std::abort();
}

// LINK_FUZZ_TRACE=1 prints each operation's result and virtual duration.
void trace(const char* op, int result, long long ms) {
  static const bool on = std::getenv("LINK_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "%s -> %d after %lld ms\n", op, result, ms);
}

void check_rest_of_image(const char* op, int result) {
  for (int k = img::kImageBytes; k < 512; ++k)
    if (img::data_wri[k] != 0) fail(op, result, "an entry past the image changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  pl::Doubles& d = pl::install_doubles();
  static WatchedClock clock;
  clock = WatchedClock();
  pl::install(nullptr, nullptr, &clock, nullptr, nullptr);
  static FuzzPeer peer;
  peer = FuzzPeer();
  the_peer = &peer;
  the_serial = &d.serial;
  d.serial.peer = &peer;
  vantiro::shell::reset_all();

  static const int kDelays[4] = {50, 0, 1, 51};
  const int setup = data[0];
  const int ops = data[1];
  s::delay_second = kDelays[setup & 3];
  Script in{data + 2, size - 2};
  for (int k = 0; k < 2; ++k)
    if (setup & (0x10 << k)) {
      long long at = 16LL * in.next16();
      d.keyboard.press((in.next() & 1) ? 0x1B : 'x', at);
    }
  peer.script = in;
  for (int k = 0; k < 128; ++k) {
    img::data_wri[k] = (k * 73 + 11) & 0xFF;  // byte 112 is 0xFB: bits 6-7 set
    peer.eeprom[k] = static_cast<uint8_t>(img::data_wri[k] ^ 0x5A);
  }

  link::com_init();
  const int count = ((setup >> 2) & 3) + 1;
  for (int k = 0; k < count; ++k) {
    const int which = (ops >> (2 * k)) & 3;
    d.serial.tx_stuck = k == 0 && (setup & 0x40);
    int before[img::kImageBytes];
    std::memcpy(before, img::data_wri, sizeof before);
    clock.call_start = clock.now;
    clock.call_events = static_cast<long long>(d.serial.sent.size()) + peer.delivered;

    if (which == 1) {
      clock.op_name = "eeprom_write";
      const int r = link::eeprom_write();
      trace(clock.op_name, r, clock.now - clock.call_start);
      if (r < 1 || r > 7 || r == 6) fail(clock.op_name, r, "not a result of a write");
      before[112] &= 0x3F;
      if (std::memcmp(before, img::data_wri, sizeof before) != 0) fail(clock.op_name, r, "the image changed");
      check_rest_of_image(clock.op_name, r);
    } else if (which == 2) {
      clock.op_name = "pager_version";
      const int r = link::pager_version();
      trace(clock.op_name, r, clock.now - clock.call_start);
      if (r < 1 || r > 6 || r == 5) fail(clock.op_name, r, "not a result of a version query");
      if (std::memcmp(before, img::data_wri, sizeof before) != 0) fail(clock.op_name, r, "the image changed");
      check_rest_of_image(clock.op_name, r);
    } else {
      clock.op_name = "eeprom_read";
      const int r = link::eeprom_read();
      trace(clock.op_name, r, clock.now - clock.call_start);
      if (r < 1 || r > 6 || r == 5) fail(clock.op_name, r, "not a result of a read");
      if (r == 6) {
        for (int i = 0; i < img::kImageBytes; ++i)
          if (img::data_wri[i] != img::data_red[i] || img::data_wri[i] < 0 || img::data_wri[i] > 255)
            fail(clock.op_name, r, "the image is not the clean bytes received");
      } else if (std::memcmp(before, img::data_wri, sizeof before) != 0) {
        fail(clock.op_name, r, "a failed read changed the image");
      }
      check_rest_of_image(clock.op_name, r);
    }
    clock.op_name = "com_break";
    link::com_break();
  }
  return 0;
}
