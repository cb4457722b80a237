// station.cpp: start-up, the main loop, the version box and quitting.
//
// Everything lives for the whole run in the modules below (src/README.md); the
// shell's own is what one pass leaves for the next (shell/form_state.h). The
// main loop hands one key per pass to the dispatcher of the write mode and
// carries the transfer result in form.result from one pass to the next.
#include "shell/station.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "capcode/capcode.h"
#include "editor/form.h"
#include "image/file_fault.h"
#include "image/image_file.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "link/serial_line.h"
#include "link/transfer.h"
#include "options/option_menu.h"
#include "platform/colours.h"
#include "platform/devices.h"
#include "platform/screen.h"
#include "platform/tables.h"
#include "shell/command_keys.h"
#include "shell/file_report.h"
#include "shell/form_state.h"
#include "shell/recording.h"
#include "ui/alerts.h"
#include "ui/boxes.h"
#include "ui/fault_line.h"
#include "ui/function_bar.h"
#include "ui/line_input.h"

namespace vantiro::shell {

namespace p = platform;

// The maker's line also follows the product name on the title row.
constexpr const char* kMakerLine = "Programming Station";

constexpr const char* ttl_menu[4] = {
    "Vantiro",
    "    Version 2.00     ",
    kMakerLine,
    "(c) 2026 Vantiro",
};
static_assert(p::filled(ttl_menu), "every title line");

const char main_menu[16] = " Hello ! ";

namespace {

constexpr uint8_t kStatusClearAttr = platform::attr(platform::Colour::text);
constexpr uint8_t kResultAttr = platform::attr(platform::Colour::warning);
constexpr uint8_t kPromptAttr = platform::attr(platform::Colour::prompt);

constexpr const char* kDefaultEngineerKey = "QJ";

// The engineer-mode switch word; a site may choose its own so the word is not common knowledge.
const char* engineer_key(const p::Context& context) {
  return !context.engineer_key.empty() ? context.engineer_key.c_str() : kDefaultEngineerKey;
}

void draw_title_row() { ui::title_row(kMakerLine); }

// The port's "path: reason", split at the last ": " (no system reason holds
// one), so that a long path gives way to the reason.
void show_port_fault(const char* why) {
  const std::string text = why;
  const size_t at = text.rfind(": ");
  if (at == std::string::npos)
    ui::fault_line("", why);
  else
    ui::fault_line(text.substr(0, at).c_str(), text.c_str() + at + 2);
}

}  // namespace

// The last transfer result on row 25; with a port that cannot be opened the
// reason stands beside "!! No connection !!" so the operator can fix the cable or path.
void show_result() {
  const int e = form.result;
  if (e == link::kNoError) return;
  if (e == link::kNoConnection) {
    if (const char* why = p::serial().fault()) show_port_fault(why);
  }
  if (link::shown(e)) {
    p::set_attr(kResultAttr);
    p::gotoxy(50, 25);
    p::put_text(link::error_msg[e]);
  }
}

namespace {

// The banner and its tone are the factory write's result: its row is stored while the banner stands.
void factory_pass() {
  if (form.result == link::kWriteEnd)
    ui::fact_box(0, store_pending);
  else if (form.result != link::kNoError)
    ui::fact_box(1, store_pending);
  store_pending();
  p::set_attr(kStatusClearAttr);
  p::gotoxy(1, 25);
  p::clreol();
  p::gotoxy(50, 22);
  p::set_attr(kPromptAttr);
  p::put_text("Push [SPACE] to write Pager");
  show_file_fault();
  show_record_note();
  form.result = link::kNoError;
  fact_menu();
}

}  // namespace

void version() {
  const ui::SavedRegion under = ui::box_make(25, 9, 29, 6, 1, main_menu);
  p::set_attr(kResultAttr);
  for (int i = 0; i < 4; ++i) {
    p::gotoxy(30, 11 + i);
    p::put_text(ttl_menu[i]);
  }
  p::gotoxy(1, 25);
  p::clreol();
  p::gotoxy(30, 25);
  p::put_text("Any key to continue.");
  ui::key_input();
  p::gotoxy(30, 25);
  p::put_text("                    ");
  ui::box_recv(under);
}

void return_dos() {
  if (ui::question() != 1) return;
  // An auto save that fails keeps the station open, so the operator sees why
  // before the work is lost; quitting again goes without it.
  if (settings::current.auto_save == 1 && form.quit_unsaved == 0 && image::filewri_save() != 0) {
    form.quit_unsaved = 1;
    return;
  }
  record_release();
  p::restore_start_attr();
  p::clrscr();
  p::set_cursor(p::CursorShape::block);
  p::exit_process(1);
}

bool is_engineer_word(const char* word, const p::Context& context) {
  return word && strcasecmp(word, engineer_key(context)) == 0;
}

void startup(int argc, char** argv, const p::Context& context) {
  p::set_start_attr(p::console().initial_attr());
  p::restore_start_attr();
  p::clrscr();
  p::set_cursor(p::CursorShape::hidden);
  image::set_file_name(argc > 0 && argv && argv[0] ? argv[0] : "");
  record_open(context);
  image::fileini_load();
  image::filewri_load();
  link::com_init();
  ui::title_box();
  draw_title_row();
  if (argc == 2 && argv[1] && is_engineer_word(argv[1], context)) {
    settings::current.wri_mode = settings::kEngineerMode;
    settings::current.mode_override = 1;
  }
  if (settings::current.wri_mode == settings::kCustomerMode) {
    options::menu.opt_menu -= 2;
    settings::current.omni_page = 1;
  }
  ui::func_display();
  version();
}

void main_pass() {
  capcode::capcode_convert();
  editor::edit_display();
  p::set_attr(kStatusClearAttr);
  p::gotoxy(1, 25);
  p::clreol();
  show_result();
  // Anything but factory mode reads keys as engineer or customer mode, so a
  // hand-edited write mode can never leave the station without a dispatcher.
  if (settings::current.wri_mode == settings::kFactoryMode) {
    factory_pass();
  } else {
    store_pending();
    show_file_fault();
    show_record_note();
    form.result = link::kNoError;
    edit_menu();
  }
}

void run(int argc, char** argv, const p::Context& context) {
  startup(argc, argv, context);
  for (;;) main_pass();
}

}  // namespace vantiro::shell
