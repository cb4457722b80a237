#include "shell/reset_all.h"

#include "capcode/capcode.h"
#include "editor/cursor.h"
#include "image/file_fault.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "link/line_state.h"
#include "options/option_menu.h"
#include "platform/exit_guard.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "record/record.h"
#include "shell/form_state.h"
#include "shell/recording.h"
#include "ui/alerts.h"

namespace vantiro::shell {

// Layer by layer, lowest first; every module with state is here once.
void reset_all() {
  platform::reset_screen();
  platform::release_temp_file();
  platform::hold_interrupts(false);
  image::reset();
  image::reset_file_name();
  image::clear_file_fault();
  settings::reset();
  link::reset();
  capcode::reset();
  editor::reset();
  options::reset();
  record::reset();
  reset_form();
  reset_recording();
}

}  // namespace vantiro::shell
