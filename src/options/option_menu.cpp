// option_menu.cpp: the F7 menu and its five pickers.
//
// The menu keeps the screen under its box and each picker the part under its
// own, so closing a picker shows the list again and closing the menu the form. Every confirmed pick is stored in the settings file at once.
#include "options/option_menu.h"

#include "editor/cursor.h"
#include "editor/form_tables.h"
#include "image/settings_file.h"
#include "platform/colours.h"
#include "platform/screen.h"
#include "platform/tables.h"
#include "ui/boxes.h"
#include "ui/function_bar.h"
#include "ui/line_input.h"

namespace vantiro::options {

Menu menu;

namespace {

namespace p = platform;

constexpr uint8_t kSelectedAttr = platform::attr(platform::Colour::selected);
constexpr uint8_t kPlainAttr = platform::attr(platform::Colour::text);
constexpr const char* kBlankEntry = "             ";

constexpr const char* option_dsp[16] = {
    "RS232C       ", "Auto save    ", "CAP increment", "SN increment ", "Write mode   ",
    kBlankEntry,     kBlankEntry,     kBlankEntry,
};
constexpr const char* rs232c_dsp[5] = {"COM1", "COM2"};
constexpr const char* mode[3] = {"Enginner", "Factory ", "Customer"};
static_assert(settings::kCustomerMode + 1 == 3 && platform::filled(mode), "one text per write mode");

constexpr char option_menu[16] = "Option";
constexpr char rs232c_menu[16] = "RS232C";
constexpr char autosave_menu[16] = "Auto";
constexpr char cap_inc_menu[16] = "CAPCODE";
constexpr char sn_inc_menu[16] = "SN";
constexpr char wri_mode_menu[16] = "Mode";

struct Picker {
  int* preference;
  const char* const* items;
  int count;
  int box_x, box_y, x_size, y_size;
  int item_x;
  const char* title;
};

constexpr Picker kPort{&settings::current.com_port, rs232c_dsp, 2, 62, 5, 6, 2, 64, rs232c_menu};
constexpr Picker kAutoSave{&settings::current.auto_save, editor::onof, 2, 62, 6, 6, 2, 64, autosave_menu};
constexpr Picker kCapInc{&settings::current.cap_inc, editor::onof, 2, 62, 7, 7, 2, 65, cap_inc_menu};
constexpr Picker kSnInc{&settings::current.sn_inc, editor::onof, 2, 62, 8, 6, 2, 64, sn_inc_menu};
constexpr Picker kWriteMode{&settings::current.wri_mode, mode, 3, 62, 9, 10, 3, 64, wri_mode_menu};

// Runs the picker until Enter or Esc. Returns 1 with the selection in *chosen on Enter.
// A preference outside the list highlights nothing and walks back into it one step at a time.
int pick(const Picker& pk, int* chosen) {
  int sel = *pk.preference;
  int result = 0;
  const ui::SavedRegion under = ui::box_make(pk.box_x, pk.box_y, pk.x_size, pk.y_size, 1, pk.title);
  for (;;) {
    for (int i = 0; i < pk.count; ++i) {
      p::set_attr(i == sel ? kSelectedAttr : kPlainAttr);
      p::gotoxy(pk.item_x, pk.box_y + 1 + i);
      p::put_text(pk.items[i]);
    }
    const int key = ui::key_input();
    if (key == ui::kUp) {
      if (--sel < 0) sel = pk.count - 1;
    } else if (key == ui::kDown) {
      if (++sel > pk.count - 1) sel = 0;
    } else if (key == ui::kEnter) {
      *chosen = sel;
      result = 1;
      break;
    } else if (key == ui::kEsc) {
      break;
    }
  }
  ui::box_recv(under);
  return result;
}

void pick_and_save(const Picker& pk) {
  int sel = 0;
  if (pick(pk, &sel) != 1) return;
  *pk.preference = sel;
  image::fileini_save();
}

void draw_list() {
  for (int i = 0; i < 8; ++i) {
    p::set_attr(i == menu.omenu ? kSelectedAttr : kPlainAttr);
    p::gotoxy(62, i + 4);
    p::put_text(i < menu.opt_menu ? option_dsp[i] : kBlankEntry);
  }
}

}  // namespace

void option() {
  const ui::SavedRegion under = ui::box_make(60, 3, 15, 8, 1, option_menu);
  for (;;) {
    draw_list();
    const int key = ui::key_input();
    if (key == ui::kUp) {
      if (--menu.omenu < 0) menu.omenu = menu.opt_menu - 1;
    } else if (key == ui::kDown) {
      if (++menu.omenu >= menu.opt_menu) menu.omenu = 0;
    } else if (key == ui::kEnter) {
      menu_go();
    } else if (key == ui::kEsc) {
      break;
    }
  }
  ui::box_recv(under);
}

void menu_go() {
  switch (menu.omenu) {
    case 0: rs232c(); break;
    case 1: autosave_onof(); break;
    case 2: cap_increment(); break;
    case 3: sn_increment(); break;
    case 4:
      write_mode();
      // The bar follows the mode at once; the factory prompt line is cleared
      // because the next pass redraws it only in factory mode.
      ui::func_display();
      ui::func_redsp(6, 1);
      p::set_attr(0x0B);
      p::gotoxy(50, 22);
      p::put_text("                           ");
      break;
    default: break;
  }
}

void rs232c() { pick_and_save(kPort); }
void autosave_onof() { pick_and_save(kAutoSave); }
void cap_increment() { pick_and_save(kCapInc); }
void sn_increment() { pick_and_save(kSnInc); }

// After the engineer-key switch the mode in memory differs from the file's, so
// confirming the mode shown must store it even though it looks unchanged.
void write_mode() {
  int sel = 0;
  if (pick(kWriteMode, &sel) != 1) return;
  if (sel == settings::current.wri_mode && settings::current.mode_override != 1) return;
  settings::current.wri_mode = sel;
  image::fileini_save();
  editor::cursor.menu = editor::kGroupCapcode;
  editor::cursor.smenu = 0;
  settings::current.mode_override = 0;
}

void reset() { menu = Menu{}; }

}  // namespace vantiro::options
