// fault_line.cpp: a file's or port's failure on the status row.
//
// The reason is what the operator acts on ("Permission denied", "No space
// left on device"); the path only says which file. So a long path gives way
// from its left, where the folders the operator already knows stand.
#include "ui/fault_line.h"

#include <cstdint>

#include "platform/colours.h"
#include "platform/screen.h"

namespace vantiro::ui {

namespace {
constexpr uint8_t kFaultAttr = platform::attr(platform::Colour::warning);
constexpr int kMinPath = 4;  // "..." and one character: less than that says nothing
}  // namespace

std::string cut_left(const std::string& s, int width) {
  return static_cast<int>(s.size()) <= width ? s : "..." + s.substr(s.size() - (width - 3));
}

std::string fit_fault(const std::string& path, const std::string& reason, int width) {
  if (path.empty()) return reason.substr(0, static_cast<size_t>(width));
  std::string whole = path + ": " + reason;
  if (static_cast<int>(whole.size()) <= width) return whole;
  const int room = width - 2 - static_cast<int>(reason.size());
  std::string head = room >= kMinPath ? cut_left(path, room) : std::string("...");
  whole = head + ": " + reason;
  return whole.substr(0, static_cast<size_t>(width));
}

void fault_line(const char* path, const char* reason) {
  const std::string text = fit_fault(path ? path : "", reason ? reason : "", kFaultWidth);
  platform::set_attr(kFaultAttr);
  platform::gotoxy(1, 25);
  platform::put_bytes(text.data(), static_cast<int>(text.size()));
}

}  // namespace vantiro::ui
