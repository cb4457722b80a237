// The settings-file reader on arbitrary file contents.
//
// Whatever the file holds, the values the station runs with stay in the
// ranges the reader mends them into, and what the station then writes reads
// back to the same values.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/settings_file.h"
#include "image/program_name.h"
#include "file_fuzz_folder.h"

namespace s = vantiro::settings;
namespace img = vantiro::image;

namespace {

struct Values {
  int com_port, delay_second, rules[6], auto_save, omni_page, msg_edit, sn_inc, cap_inc, wri_mode;
};

Values take() {
  Values v{s::com_port, s::delay_second, {}, s::auto_save, s::omni_page, s::msg_edit, s::sn_inc, s::cap_inc, s::wri_mode};
  for (int i = 0; i < 6; ++i) v.rules[i] = s::rules[i];
  return v;
}

// Values no file line can produce, so a line the reader skipped shows up.
void poison() {
  s::com_port = s::delay_second = s::auto_save = s::omni_page = -7777;
  s::msg_edit = s::sn_inc = s::cap_inc = s::wri_mode = -7777;
  for (int& r : s::rules) r = 0;  // a file sets only the low byte, and never to 0
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "/tmp/vantiro-settings-fuzz-XXXXXX";
  fuzz_folder_init("settings_fuzz", dir);
  vantiro::image::set_file_name("fz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInFolder in_folder;
  s::reset();
  fuzz_write_file("fz.ini", data, size);
  img::fileini_load();

  if (s::wri_mode < 0 || s::wri_mode > 2) fuzz_fail("wri_mode outside 0..2");
  if (s::omni_page < 1 || s::omni_page > 3) fuzz_fail("omni_page outside 1..3");
  if (s::delay_second < 0 || s::delay_second > 1000) fuzz_fail("delay_second outside 0..1000");
  if (s::com_port < 0 || s::com_port > 255) fuzz_fail("com_port outside 0..255");
  for (int r : s::rules) {
    // Only the low byte is taken from a file; the line end never becomes a letter.
    if ((r & ~0xFF) != 0) fuzz_fail("rule letter gained high bits");
    int c = r & 0xFF;
    if (c == 0 || c == '\r' || c == '\n') fuzz_fail("line end taken as a rule letter");
  }

  const Values loaded = take();
  if (img::fileini_save() != 0) fuzz_fail("save failed");
  poison();
  img::fileini_load();
  const Values again = take();
  if (std::memcmp(&loaded, &again, sizeof loaded) != 0) fuzz_fail("saved settings do not read back the same");
  return 0;
}
