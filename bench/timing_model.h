// timing_model.h: how long a transfer takes on the line itself, for the benchmarks to compare against.
//
// c = one character time at 4800 baud 8N2 (11 bits, 2.292 ms), h = $D / 2.
// The formulas are spelled out at the top of transfer_bench.cpp. A model may
// add a floor to every echo: the round trip a pty itself costs over c.
#pragma once
#include <algorithm>
#include <cmath>

namespace vantiro::bench {

constexpr double kChar = 11 * 1000.0 / 4800;  // ms
constexpr double kBreakChar = 11 * 1000.0 / 300;

struct Model {
  double d, h, s, b, a;
  explicit Model(int delay, double echo_floor_ms = 0) {
    d = delay;
    h = delay / 2;
    s = kChar + echo_floor_ms + 2 * h;
    b = 2 * h + std::max(2 * h, kBreakChar) + 2 * h;
    a = std::max(0.0, kChar - 2 * h);
  }
  double connect() const { return b + 12 * s + a + 2 * d; }
  double read() const { return connect() + 2 * s + std::max(s, 132 * kChar); }
  double version() const { return connect() + 4 * s + std::max(s, 80 * kChar); }
  double write(double store_ms) const {
    double before_store = connect() + s + a + 3 * d + 3 * s + a + d + 129 * s;
    // The CR comes 2c + store after the checksum was sent; the loop polls every $D from S after it.
    double cr = 2 * kChar + store_ms - s;
    double seen = d > 0 ? std::ceil(cr / d) * d : cr;
    return before_store + seen + 100 + 2 * s + std::max(s, 132 * kChar);
  }
};

}  // namespace vantiro::bench
