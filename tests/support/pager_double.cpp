#include "pager_double.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vantiro::testing {

namespace {
constexpr int kBreakParams = 0x47;  // 300 baud: a 0x00 sent at it holds the line at space
long long to_ms(long long us) { return (us + 500) / 1000; }
}  // namespace

PagerDouble::PagerDouble() { model.stored = [this] { ++stores; }; }

void PagerDouble::install(platform::FakeSerial& serial) { serial.peer = this; }

void PagerDouble::set_fault(const char* spec) {
  if (!pagersim::parse_fault(spec, model.fault)) {
    std::fprintf(stderr, "pager double: unknown fault %s\n", spec);
    std::abort();
  }
}

void PagerDouble::on_params(platform::FakeSerial&, int params) { params_ = params; }

void PagerDouble::put_on_line(platform::FakeSerial& port, long long ready_us, int value) {
  long long start = ready_us > line_free_us_ ? ready_us : line_free_us_;
  line_free_us_ = start + char_us;
  port.deliver(to_ms(line_free_us_), value);
}

void PagerDouble::on_byte(platform::FakeSerial& port, int byte) {
  const long long now_us = port.now() * 1000;
  if (params_ == kBreakParams) {
    if (byte != 0) return;  // only the break is ever sent at 300 baud
    breaks.push_back(port.now());
    // Whatever the pager had not yet put on the line goes with the break.
    while (!port.rx.empty() && port.rx.back().at_ms > port.now()) port.rx.pop_back();
    line_free_us_ = now_us;
    // The returned 0x00 ends together with the break, before the port is back at 4800.
    if (model.echoes()) port.deliver(port.now(), 0x00);
    model.on_break();
    return;
  }
  const int index = static_cast<int>(received.size());
  received.push_back(Rx{port.now(), byte});
  // The byte is on the wire for one character time; its echo shares the return line.
  const long long done_us = now_us + char_us;
  if (cut_from >= 0 && index >= cut_from) return;
  if (model.echoes()) put_on_line(port, now_us, byte);
  std::vector<pagersim::Reply> replies;
  model.on_byte(byte, done_us, replies);
  if (mute_from >= 0 && index >= mute_from) return;
  int n = static_cast<int>(replies.size());
  if (reply_cut >= 0 && n > reply_cut) n = reply_cut;
  for (int i = 0; i < n; ++i) put_on_line(port, replies[i].ready_us, replies[i].value);
}

}  // namespace vantiro::testing
