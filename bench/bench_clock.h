// bench_clock.h: wall and CPU time of this process, in ms, for the benchmarks.
#pragma once
#include <sys/resource.h>
#include <time.h>

namespace vantiro::bench {

inline double mono_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// User and system time of the whole process (RUSAGE_SELF).
inline double cpu_ms() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

}  // namespace vantiro::bench
