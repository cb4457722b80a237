// form.cpp: the whole pager image on one form, redrawn from scratch every pass.
//
// The form keeps no record of what it drew: every field is drawn again from
// the image, and a field whose printed width can shrink wipes its own
// leftovers. Bytes that came from a pager or a file (messages, factory
// letters, rule letters) go into the cells as CP437 glyphs, never as text
// for the terminal to interpret.
#include "editor/form.h"

#include "capcode/capcode.h"
#include "editor/cursor.h"
#include "editor/form_tables.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "platform/screen.h"

namespace vantiro::editor {

namespace {

namespace p = platform;
using image::byte;

constexpr uint8_t kHeading = 0x1F;
constexpr uint8_t kLabel = 0x0B;
constexpr uint8_t kValue = 0x0F;
constexpr uint8_t kCursor = 0x3F;
constexpr uint8_t kDim = 0x07;

void text_at(int x, int y, uint8_t attr, const char* s) {
  p::gotoxy(x, y);
  p::set_attr(attr);
  p::put_text(s);
}

// --- capcode table, phase and set summary ---------------------------------

struct Heading {
  int x, y;
  const char* text;
};

constexpr Heading kTableHeadings[] = {
    {5, 4, "No."}, {31, 4, "SET"}, {10, 4, "fff"}, {14, 4, "b"}, {16, 4, "r"}, {18, 4, "CAPCODE"}, {28, 4, "ON"},
    {35, 4, "Phase"}, {35, 7, "SET"}, {39, 7, "fff"}, {43, 7, "b"},
};

// Positions the output on a value of the table and sets its attribute:
// the cursor's, or dimmed when the value cannot be edited now.
void value_at(int group, int slot, int x, bool dim) {
  p::gotoxy(x, slot + 5);
  sel_color(group, slot);
  if (dim) p::set_attr(kDim);
}

void draw_capcode(int32_t c) {
  if (c >= 1 && c <= capcode::kShortMax) {
    p::cprintf("%07ld", static_cast<long>(c));
    p::set_attr(kValue);
    p::put_text("  ");  // a long capcode drawn before was two places wider
  } else {
    p::cprintf("%09ld", static_cast<long>(c));
  }
}

void draw_slot(int i) {
  const int y = i + 5;
  p::gotoxy(6, y);
  p::set_attr(kLabel);
  p::cprintf("%d : ", i + 1);

  const bool temporary = i == 5 && image::opt_temporary() && settings::current.wri_mode == settings::kEngineerMode;
  const int letter = settings::current.rules[i] & 0xFF;
  const bool set2 = image::slot_set(i) != 0;

  value_at(kGroupSet, i, 32, temporary);
  p::cprintf("%d", set2 ? 2 : 1);
  value_at(kGroupFrame, i, 10, temporary || letter <= 'H');  // single-phase letters fix the frame
  p::cprintf("%03d", set2 ? image::frame2() : image::frame1());
  value_at(kGroupCollapse, i, 14, temporary);
  p::cprintf("%d", set2 ? image::collapse2() : image::collapse1());
  value_at(kGroupRule, i, 16, temporary);
  p::put_char(static_cast<uint8_t>(letter));
  value_at(kGroupCapcode, i, 18, temporary);
  draw_capcode(capcode::capcode[i]);
  value_at(kGroupOn, i, 28, temporary);
  p::put_text(onof[image::slot_on(i)]);
}

void draw_phase_and_sets() {
  text_at(35, 5, kDim, phase[(byte(image::kPhase) >> 4) & 7]);
  p::gotoxy(35, 8);
  p::cprintf(" 1: %03d %d", image::frame1(), image::collapse1());
  p::gotoxy(35, 9);
  p::cprintf(" 2: %03d %d", image::frame2(), image::collapse2());
}

// --- messages --------------------------------------------------------------

struct MessageGroup {
  int group;
  const char* heading;
  int heading_row;
  int lines;
  int width;
  int first_byte;
};

constexpr MessageGroup kMessages[] = {
    {kGroupTurnon, "Turn on message", 12, 3, 12, image::kTurnonMsg},
    {kGroupUser, "User message", 17, 5, 8, image::kUserMsg},
};

void draw_messages(const MessageGroup& g) {
  text_at(5, g.heading_row, kHeading, g.heading);
  for (int l = 0; l < g.lines; ++l) {
    const int y = g.heading_row + 1 + l;
    p::gotoxy(6, y);
    p::set_attr(kLabel);
    p::cprintf("%d : ", l + 1);
    sel_color(g.group, l);
    if (settings::current.msg_edit == 0) p::set_attr(kDim);
    for (int j = 0; j < g.width; ++j) p::put_char(static_cast<uint8_t>(byte(g.first_byte + g.width * l + j)));
  }
}

// --- factory data ----------------------------------------------------------

enum class Shown : uint8_t { hex_digits, decimal, glyph };

struct FactoryRow {
  const char* label;
  Shown shown;
  int count;
  const image::Nibble* at;  // most significant first; a glyph takes the whole byte
};

constexpr image::Nibble kYear[] = {{image::kYearMonth, 4}};
constexpr image::Nibble kMonth[] = {{image::kYearMonth, 0}};
constexpr image::Nibble kWarranty[] = {{image::kWarranty, 0}};
constexpr image::Nibble kFactory[] = {{image::kFactory, 0}};
constexpr image::Nibble kModel1[] = {{image::kModel1, 0}};
constexpr image::Nibble kModel2[] = {{image::kModel2, 0}};

constexpr FactoryRow kFactoryRows[8] = {
    {"Security code : ", Shown::hex_digits, image::kDigits, image::kSecurityDigits},
    {"Serial No.    : ", Shown::hex_digits, image::kDigits, image::kSerialDigits},
    {"Year          : ", Shown::decimal, 1, kYear},
    {"Month         : ", Shown::hex_digits, 1, kMonth},
    {"Warranty      : ", Shown::decimal, 1, kWarranty},
    {"Factory       : ", Shown::glyph, 1, kFactory},
    {"Model 1       : ", Shown::glyph, 1, kModel1},
    {"Model 2       : ", Shown::glyph, 1, kModel2},
};
constexpr int kSerialRow = 1;

void draw_factory_value(const FactoryRow& f) {
  for (int k = 0; k < f.count; ++k) {
    const int nibble = image::nibble(f.at[k]);
    switch (f.shown) {
      case Shown::hex_digits: p::cprintf("%X", nibble); break;
      case Shown::decimal: p::cprintf("%d", nibble); break;
      case Shown::glyph: p::put_char(static_cast<uint8_t>(byte(f.at[k].byte))); break;
    }
  }
}

// Customer mode shows the serial number alone, read-only, and blanks the rest of the group.
void draw_factory_customer() {
  text_at(25, 12, kLabel, "           ");
  text_at(25, 13, kLabel, kFactoryRows[kSerialRow].label);
  p::set_attr(kDim);
  draw_factory_value(kFactoryRows[kSerialRow]);
  for (int y = 14; y <= 20; ++y) text_at(25, y, kLabel, "                     ");
}

void draw_factory() {
  text_at(25, 12, kHeading, "Factory set");
  for (int r = 0; r < 8; ++r) {
    text_at(25, 13 + r, kLabel, kFactoryRows[r].label);
    sel_color(kGroupFactory, r);
    draw_factory_value(kFactoryRows[r]);
  }
}

// --- omnibus page ----------------------------------------------------------

void draw_omnibus() {
  text_at(48, 4, kHeading, "Omnibus data ");
  if (settings::current.omni_page > 1) p::cprintf("(Page %d)", cursor.pg + 1);
  for (int i = 0; i < mn_max[cursor.pg]; ++i) {
    const OmnibusOption& o = omn[cursor.pg][i];
    p::gotoxy(49, i + 5);
    p::set_attr(kLabel);
    p::cprintf("%s : ", omnibus_msg[cursor.pg][i]);
    sel_color(kGroupOmnibus, i);
    p::gotoxy(69, i + 5);
    p::put_text(omnibus_opt[((byte(o.byte) >> o.shift) & o.mask) + o.base]);
  }
}

}  // namespace

void sel_color(int m, int s) {
  p::set_attr(cursor.menu == m && cursor.smenu == s && settings::current.wri_mode != settings::kFactoryMode ? kCursor : kValue);
}

void edit_display() {
  for (const Heading& h : kTableHeadings) text_at(h.x, h.y, kHeading, h.text);
  for (int i = 0; i < 6; ++i) draw_slot(i);
  draw_phase_and_sets();
  for (const MessageGroup& g : kMessages) draw_messages(g);
  if (settings::current.wri_mode == settings::kCustomerMode)
    draw_factory_customer();
  else
    draw_factory();
  draw_omnibus();
}

// Value texts differ in width and pages in length, so a page change wipes
// the whole value column and every label row the new page does not use.
// The attribute in force is the caller's (black background on the form).
void clr_omn() {
  for (int y = 5; y <= 22; ++y) {
    p::gotoxy(69, y);
    p::put_text("       ");
  }
  for (int y = mn_max[cursor.pg] + 4; y <= 20; ++y) {
    p::gotoxy(49, y);
    p::put_text("                           ");
  }
}

}  // namespace vantiro::editor
