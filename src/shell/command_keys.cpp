// command_keys.cpp: the two dispatchers, one key each, as tables of key code -> action.
//
// A confirmed command highlights its caption, asks the question, runs on yes,
// then runs its follow-up either way (the follow-ups test form.result, which
// stays 0 when the command did not run) and restores the caption.
#include "shell/command_keys.h"

#include "capcode/capcode.h"
#include "capcode/rules.h"
#include "editor/cursor.h"
#include "editor/field_edit.h"
#include "editor/form.h"
#include "image/image_file.h"
#include "image/settings_file.h"
#include "link/transfer.h"
#include "options/option_menu.h"
#include "platform/devices.h"
#include "shell/form_state.h"
#include "shell/recording.h"
#include "shell/station.h"
#include "ui/alerts.h"
#include "ui/function_bar.h"
#include "ui/line_input.h"

namespace vantiro::shell {

namespace {

using Action = void (*)(int key);

struct Binding {
  int key;
  Action run;
};

void confirmed(int pos, void (*command)(), void (*follow_up)()) {
  ui::func_redsp(pos, 1);
  if (ui::question() == 1) command();
  if (follow_up) follow_up();
  ui::func_redsp(pos, 0);
}

// The beep and the result (the form as the transfer left it, row 25's text) first, then the row: a
// store that waits holds up neither.
void settle() {
  ui::beep(form.result);
  capcode::capcode_convert();
  editor::edit_display();
  show_result();
  platform::pause(0);
  store_pending();
}

// After a good read the list and the rule letters follow the new image at once.
void after_read() {
  if (form.result != link::kReadEnd) return;
  capcode::capcode_convert();
  capcode::rule_set();
}

// A write job steps the image on for the next pager after a good write.
void read_pager() {
  form_transfer(job::Op::read, form_mode());
  after_read();
  settle();
}

void write_pager() {
  form_transfer(job::Op::write, form_mode(), FormWrite::keyed);
  settle();
}

void load_image() { image::filewri_load(); }
void save_image() { image::filewri_save(); }

void key_read(int) { confirmed(0, read_pager, nullptr); }

void key_write(int) {
  form.result = link::kNoError;
  confirmed(1, write_pager, nullptr);
}

void key_load(int) { confirmed(2, load_image, nullptr); }
void key_save(int) { confirmed(3, save_image, nullptr); }

void key_option(int) {
  ui::func_redsp(6, 1);
  options::option();
  ui::func_redsp(6, 0);
}

void key_quit(int) {
  ui::func_redsp(7, 1);
  return_dos();
  ui::func_redsp(7, 0);
}

void key_version(int) { version(); }

// The pager's version text stays on row 25 until the operator has read it.
void key_pager_version(int) {
  if (settings::current.wri_mode != settings::kEngineerMode) return;
  form_transfer(job::Op::version, record::Mode::engineer);
  ui::beep(form.result);
  platform::pause(0);
  store_pending();
  if (form.result == link::kReadEnd) {
    ui::key_input();
    form.result = link::kNoError;
  }
}

void key_home(int) { editor::page_switch(); }
void key_up(int) { editor::move_up(); }
void key_down(int) { editor::move_down(); }
void key_left(int) { editor::move_left(); }
void key_right(int) { editor::move_right(); }
void key_page_up(int) { editor::move_rup(); }
void key_page_down(int) { editor::move_rdwn(); }
void key_tab(int) { editor::move_tab(); }
void key_none(int) {}

// On a message line the blank is text; elsewhere it flips the field under the cursor.
void key_space(int) {
  if (editor::cursor.menu == editor::kGroupTurnon || editor::cursor.menu == editor::kGroupUser)
    editor::edit_data(ui::kSpace);
  else
    editor::edit_onoff();
}

void key_edit(int key) { editor::edit_data(key); }

// The factory write: no question and no beep, the banner of the next pass tells the outcome.
void key_factory_write(int) {
  form.result = link::kNoError;
  form_transfer(job::Op::write, record::Mode::factory, FormWrite::factory);
}

constexpr Binding kEditKeys[] = {
    {ui::kF1, key_read},         {ui::kF2, key_write},        {ui::kF3, key_load},
    {ui::kF4, key_save},         {ui::kF5, key_none},         {ui::kF6, key_none},
    {ui::kF7, key_option},       {ui::kF8, key_quit},         {ui::kF9, key_version},
    {ui::kF10, key_pager_version}, {ui::kHome, key_home},     {ui::kUp, key_up},
    {ui::kPgUp, key_page_up},    {ui::kLeft, key_left},       {ui::kRight, key_right},
    {ui::kDown, key_down},       {ui::kPgDn, key_page_down},  {ui::kTab, key_tab},
    {ui::kEnter, key_none},      {ui::kEsc, key_none},        {ui::kSpace, key_space},
};

constexpr Binding kFactoryKeys[] = {
    {ui::kF3, key_load},   {ui::kF4, key_save},           {ui::kF7, key_option},
    {ui::kF8, key_quit},   {ui::kSpace, key_factory_write},
};

template <int N>
void dispatch(const Binding (&table)[N], Action otherwise) {
  const int key = ui::key_input();
  for (const Binding& b : table) {
    if (b.key == key) {
      b.run(key);
      return;
    }
  }
  otherwise(key);
}

}  // namespace

void edit_menu() { dispatch(kEditKeys, key_edit); }

void fact_menu() { dispatch(kFactoryKeys, key_none); }

}  // namespace vantiro::shell
