// bench_table.h: the figures a benchmark reports, as a table to read and as TABLE| lines for the summary.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace vantiro::bench {

struct Row {
  std::string what, target, measured;
  bool met;
};

// The aligned table (column widths what_w, target_w, measured_w), then one TABLE| line per row.
inline void print_table(const std::vector<Row>& rows, int what_w = 58, int target_w = 8, int measured_w = 26) {
  std::printf("\n%-*s %-*s %-*s %s\n", what_w, "figure", target_w, "target", measured_w, "measured", "met");
  for (const Row& r : rows)
    std::printf("%-*s %-*s %-*s %s\n", what_w, r.what.c_str(), target_w, r.target.c_str(), measured_w,
                r.measured.c_str(), r.met ? "yes" : "NO");
  for (const Row& r : rows)
    std::printf("TABLE|%s|%s|%s|%s\n", r.what.c_str(), r.target.c_str(), r.measured.c_str(), r.met ? "yes" : "no");
}

}  // namespace vantiro::bench
