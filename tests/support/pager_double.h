// pager_double.h: a pager on the fake serial line, on the virtual clock.
//
// It runs the same pager model as build/pagersim (tools/pagersim/pager_model.h),
// so a fault named here behaves as the simulator's fault of the same name.
// The line is modelled like the wire at 4800 baud: each byte takes one
// character time (2292 us, rounded to whole virtual ms on delivery); the
// echo of a byte arrives when the byte has left the station, and the pager's
// replies follow on the same return line, one character time apart. A 0x00
// sent while the port is at 300 baud is a break: the pager forgets what it
// was doing and drops replies not yet on the line.
//
//   install(serial)   become the peer of the FakeSerial
//   eeprom()          the pager's 128 bytes
//   set_fault("verify-differs=5"), set_fault("none")
//   version_text(s)   the 76-character version text (padded with blanks)
//   store_ms          time from the checksum byte to the store's CR
//   received          every byte the pager got, with its virtual time
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/test_doubles.h"
#include "../../tools/pagersim/pager_model.h"

namespace vantiro::testing {

class PagerDouble : public platform::Peer {
 public:
  struct Rx {
    long long at_ms;
    int byte;
  };
  pagersim::PagerModel model;
  int char_us = 2292;              // 11 bit times at 4800 baud
  std::vector<Rx> received;        // bytes the station sent, breaks excluded
  std::vector<long long> breaks;   // virtual times of the breaks seen
  int stores = 0;
  // Line faults beyond the simulator's, by index into `received` (the station's
  // bytes counted from 0, breaks excluded); -1 leaves them off.
  int cut_from = -1;               // the line breaks before this byte: no echo, the pager hears nothing
  int mute_from = -1;              // the pager answers no byte from this one on
  int reply_cut = -1;              // a reply of more than this many bytes stops after them

  PagerDouble();
  void install(platform::FakeSerial& serial);
  uint8_t* eeprom() { return model.eeprom; }
  void set_fault(const char* spec);               // aborts the test program on an unknown name
  void version_text(const std::string& text) { model.set_version(text); }
  void set_store_ms(int ms) { model.store_us = 1000LL * ms; }
  void need_break(bool on) { model.need_break = on; model.wake(); }

  void on_params(platform::FakeSerial& port, int params) override;
  void on_byte(platform::FakeSerial& port, int byte) override;

 private:
  int params_ = -1;
  long long line_free_us_ = 0;   // when the return line is free for the next byte
  void put_on_line(platform::FakeSerial& port, long long ready_us, int value);
};

}  // namespace vantiro::testing
