// line_input.cpp: the key reader and the line editor.
//
// key_input folds every keystroke into one integer so that dispatchers and
// menus compare against plain constants; keys the station has no use for
// all come back as 0. char_input edits only at the end of the field: type to
// add, Backspace to take the last character back, Enter or Esc to finish.
#include "ui/line_input.h"

#include <cstdint>
#include <cstring>

#include "platform/colours.h"
#include "platform/devices.h"
#include "platform/key_decoder.h"
#include "platform/screen.h"

namespace vantiro::ui {

namespace p = platform;

namespace {
constexpr uint8_t kFieldAttr = platform::attr(platform::Colour::text);
constexpr int kBuffFill = 255;    // buff[255] is the terminator and is never written
}  // namespace

int key_input() { return p::key_code(p::read_key()); }

int char_input(int win_x, int win_y, int length, int c, int past, LineBuffer& buff) {
  // Every caller's field is short; a longer one would reach the terminator.
  if (length > kBuffFill - 1) length = kBuffFill - 1;
  const char fill = static_cast<char>(past & 0xFF);
  std::memset(buff.data(), fill, kBuffFill);
  buff[kBuffFill] = 0;
  int n = 0;
  p::set_attr(kFieldAttr);
  bool first = true;
  for (;;) {
    p::gotoxy(win_x, win_y);
    if (length > 0) p::put_bytes(buff.data(), length);
    const int key = first ? c : key_input();
    first = false;
    bool done = false;
    if (key == kBackspace) {
      if (n > 0) buff[--n] = fill;
    } else if (key == kEsc) {
      return 0;
    } else if (key == kEnter) {
      done = true;
    } else if (key >= 32 && key <= 126 && n < length) {
      buff[n] = static_cast<char>(key);
      buff[n + 1] = fill;
      ++n;
    }
    if (done) return 1;
  }
}

}  // namespace vantiro::ui
