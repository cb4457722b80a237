// bench_clock.h: wall and CPU time of this process, in ms, for the benchmarks.
#pragma once
#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

// CPU seconds of a process and its reaped children (/proc: utime, stime, cutime, cstime); 0 when gone.
inline double cpu_s(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  std::vector<std::string> v;
  while (in >> field) v.push_back(field);
  // After the name: state is field 3; utime..cstime are fields 14..17.
  if (v.size() < 15) return 0;
  double ticks = 0;
  for (int i = 11; i <= 14; ++i) ticks += std::atof(v[i].c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// cpu_s of a process plus that of its live children: long-lived port workers are reaped only when
// their parent ends, so their time is not yet in its cutime.
inline double tree_cpu_s(pid_t pid) {
  double total = cpu_s(pid);
  if (DIR* d = opendir("/proc")) {
    while (const dirent* e = readdir(d)) {
      const pid_t child = static_cast<pid_t>(std::atoi(e->d_name));
      if (child <= 0 || child == pid) continue;
      std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
      std::string st((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const size_t close = st.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream in(st.substr(close + 2));
      std::string state, ppid;
      if (in >> state >> ppid && std::atoi(ppid.c_str()) == pid) total += cpu_s(child);
    }
    closedir(d);
  }
  return total;
}

}  // namespace vantiro::bench
