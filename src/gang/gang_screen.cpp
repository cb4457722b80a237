// gang_screen.cpp: drawing the gang's screen into the screen buffer.
//
// Device paths, reasons and numbers come from outside; they reach the screen
// buffer as cells, and the console backend shows every cell as a glyph.
#include "gang/gang_screen.h"

#include <cstdint>
#include <cstdio>

#include "platform/colours.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "ui/boxes.h"
#include "ui/fault_line.h"
#include "ui/function_bar.h"

namespace vantiro::gang {

namespace p = platform;

namespace {

// Turns port lines, totals and messages into coloured text at fixed places in the screen buffer.
// draw_frame clears everything, so the port lines, the totals and the notice have to be drawn
// after it; from then on each row can be redrawn alone, since its function blanks or overwrites
// the old text first. No state is kept here: callers pass the current values, and nothing reaches
// the terminal until the gang's loop calls present().
constexpr uint8_t kClearAttr = platform::attr(platform::Colour::text);
constexpr uint8_t kHeadAttr = platform::attr(platform::Colour::prompt);
constexpr uint8_t kKeyAttr = platform::attr(platform::Colour::highlight);
constexpr uint8_t kValueAttr = platform::attr(platform::Colour::text);
constexpr uint8_t kIdleAttr = platform::attr(platform::Colour::plain);
constexpr uint8_t kRunAttr = platform::attr(platform::Colour::highlight);
constexpr uint8_t kPassAttr = platform::attr(platform::Colour::pass);
constexpr uint8_t kFailAttr = platform::attr(platform::Colour::warning);
constexpr uint8_t kPromptAttr = platform::attr(platform::Colour::prompt);
constexpr uint8_t kNoticeAttr = platform::attr(platform::Colour::warning);

// Columns of a port line, inside the frame (2..79): a 9-digit capcode and a 6-digit serial number whole.
constexpr int kKeyCol = 3, kDeviceCol = 5, kDeviceWidth = 16, kStateCol = 22;
constexpr int kSerialCol = 54, kSerialWidth = 6, kCapcodeCol = 61, kCapcodeWidth = 9, kPassCol = 71, kFailCol = 76;
// With the widths here, serial ends at 59 before capcode at 61, capcode at 69 before pass at 71,
// and fail fills 76..79. The state text starts at 22, so kStateWidth may be at most 31.
static_assert(kStateCol + kStateWidth < kSerialCol && kSerialCol + kSerialWidth < kCapcodeCol &&
                  kCapcodeCol + kCapcodeWidth < kPassCol && kFailCol + 4 <= 80,
              "the columns of a port line do not overlap and end inside the frame");
constexpr int kInnerLeft = 2, kInnerWidth = 78;
constexpr int kHelpRow = 23, kHeadRow = 4;

// The blank labels hold the first seven places so that Quit stands eighth, matching the F8 that
// on_key handles.
const ui::Function kBar[8] = {{"      "}, {"      "}, {"      "}, {"      "},
                              {"      "}, {"      "}, {"      "}, {"Quit  "}};

// Leaves the attribute and cursor changed, so every caller passes its own colour and position.
void text_at(int x, int y, uint8_t attr, const std::string& s) {
  p::set_attr(attr);
  p::gotoxy(x, y);
  p::put_bytes(s.data(), static_cast<int>(s.size()));
}

// Cuts as well as pads: at width 6, "1234" gains two spaces and "12345678" becomes "123456", so a
// long value cannot run into the next column.
std::string padded(std::string s, int width) {
  s.resize(static_cast<size_t>(width), ' ');
  return s;
}

void blank_inner(int y) { text_at(kInnerLeft, y, kClearAttr, std::string(kInnerWidth, ' ')); }

uint8_t state_attr(const PortLine& l) {
  switch (l.state) {
    case PortState::kRunning: return kRunAttr;
    case PortState::kPass: return kPassAttr;
    case PortState::kFail: return kFailAttr;
    // An idle port that has no device but does have a reason takes the failure colour, which sets
    // it apart from one merely waiting to start.
    case PortState::kIdle: return l.device.empty() && !l.reason.empty() ? kFailAttr : kIdleAttr;
    default: return kIdleAttr;
  }
}

}  // namespace

void draw_title(const std::string& title) { ui::title_row(platform::printable(title).c_str()); }

void draw_frame(const std::string& title) {
  p::set_attr(kClearAttr);
  p::clrscr();
  draw_title(title);
  ui::func_bar(kBar);
  ui::title_box();
  const struct {
    int col;
    const char* text;
  } heads[] = {{kKeyCol, "K"},         {kDeviceCol, "Device"},   {kStateCol, "State"}, {kSerialCol, "Serial"},
               {kCapcodeCol, "Capcode"}, {kPassCol, "Pass"}, {kFailCol, "Fail"}};
  for (const auto& h : heads) text_at(h.col, kHeadRow, kHeadAttr, h.text);
  text_at(kInnerLeft + 1, kHelpRow, kPromptAttr, "[SPACE] start all   [1..9 A..G] start one   [ESC] stop all");
}

void draw_port(int i, const PortLine& l) {
  // i counts from 0, so ports 0..15 land on rows 5..20.
  const int y = kFirstPortRow + i;
  blank_inner(y);
  text_at(kKeyCol, y, kKeyAttr, std::string(1, port_key(i)));
  const std::string& dev = l.device.empty() ? l.spec : l.device;
  text_at(kDeviceCol, y, kValueAttr, ui::cut_left(dev, kDeviceWidth));
  text_at(kStateCol, y, state_attr(l), padded(state_text(l), kStateWidth));
  text_at(kSerialCol, y, kValueAttr, padded(l.serial_no, kSerialWidth));
  text_at(kCapcodeCol, y, kValueAttr, padded(l.capcode, kCapcodeWidth));
  char n[16];
  // %4d is only a minimum width: 10000 would take five columns and run from 71 into the fail count
  // at 76. The cap affects the display alone; the port's own count is untouched.
  std::snprintf(n, sizeof n, "%4d", l.pass > 9999 ? 9999 : l.pass);
  text_at(kPassCol, y, kPassAttr, n);
  std::snprintf(n, sizeof n, "%4d", l.fail > 9999 ? 9999 : l.fail);
  text_at(kFailCol, y, kFailAttr, n);
}

void draw_summary(const Totals& t) {
  blank_inner(kSummaryRow);
  // Starts one column inside the frame and keeps at most 76 characters, ending at column 78.
  text_at(kInnerLeft + 1, kSummaryRow, kValueAttr, summary_text(t).substr(0, kInnerWidth - 2));
}

void draw_notice(const std::string& text) {
  p::set_attr(kClearAttr);
  p::gotoxy(1, 25);
  p::clreol();
  if (!text.empty()) text_at(1, 25, kNoticeAttr, text.substr(0, p::kCols - 1));
}

}  // namespace vantiro::gang
