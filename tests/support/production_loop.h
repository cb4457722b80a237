// production_loop.h: one station's guarded factory loop on the record, as the
// benchmark of the claims runs it, without a pager (the race test runs job::run itself).
//
// Header-only, so the benchmarks can use it without the test support library.
//
//   pass_entry(station)   a factory write with result 7 of the pager image as it stands
//   run_station(...)      per pager: the guard's claim (job::claim_identity), the write's time, the PASS append,
//                         the follow-up step; 0, or 1 (claim) / 2 (append) at the first failure
#pragma once
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "capcode/increments.h"
#include "job/job.h"
#include "record/record.h"

namespace vantiro::testing {

inline record::Entry pass_entry(const std::string& station) {
  record::Entry e = record::start(record::Mode::factory, record::Operation::write, "/dev/ttyUSB0");
  e.station = station;
  e.result = record::kPass;
  e.text = "Data write end";
  e.ms = 4200;
  record::take_identity(e);
  e.image_sent = record::current_image();
  e.image_received = e.image_sent;
  return e;
}

// claim_ms, when given, gets each claim's time after the first (which also connects).
inline int run_station(const std::string& me, int pagers, int write_us, std::vector<double>* claim_ms) {
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  };
  for (int i = 0; i < pagers; ++i) {
    record::Step step;
    const double t0 = now();
    std::string why;
    if (job::claim_identity(me.c_str(), &step, &why) != record::kOk) return 1;
    if (claim_ms && i > 0) claim_ms->push_back(now() - t0);
    usleep(write_us);  // the write itself: the other stations claim meanwhile
    record::Entry e = pass_entry(me);
    if (record::append(e, me.c_str()) != record::kOk) return 2;
    capcode::serial_no_inc();
    capcode::capcode_inc();
    capcode::capcode_change();
  }
  return 0;
}

}  // namespace vantiro::testing
