// fault_line.h: "path: reason" on row 25, shortened so that the reason always shows.
//
//   fit_fault   the text within width columns: whole where it fits, else the
//               path cut from its left to "..." and its end; a reason too long
//               even alone loses its own end; an empty path shows the reason alone
//   cut_left    s whole within width, else "..." and its last width - 3 characters
//   fault_line  fit_fault within columns 1..48 (clear of the result text at
//               column 50), drawn from column 1 of row 25 in 0x0C
#pragma once
#include <string>

namespace vantiro::ui {

constexpr int kFaultWidth = 48;

std::string cut_left(const std::string& s, int width);
std::string fit_fault(const std::string& path, const std::string& reason, int width);
void fault_line(const char* path, const char* reason);

}  // namespace vantiro::ui
