// file_report.cpp: the pending file failure on the status row.
//
// Loads and saves happen deep in the layers below (a read rewrites the
// settings, the option menu saves its picks); they record why they failed,
// and the main loop tells it here once, before it waits for the next key.
#include "shell/file_report.h"

#include "image/file_fault.h"
#include "ui/alerts.h"
#include "ui/fault_line.h"

namespace vantiro::shell {

void show_file_fault() {
  if (image::file_fault.code == image::FileCode::ok) return;
  ui::fault_line(image::file_fault.path, image::file_reason(image::file_fault));
  image::clear_file_fault();
  ui::err_beep();
}

}  // namespace vantiro::shell
