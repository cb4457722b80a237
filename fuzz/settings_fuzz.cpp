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
#include "shell/program_name.h"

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

int home = -1;  // the folder the fuzzer was started in

[[noreturn]] void fail(const char* what) {
  // The crash report and the input are written relative to the start folder.
  if (home >= 0 && fchdir(home) != 0) std::abort();
  std::fprintf(stderr, "settings_fuzz: %s\n", what);
  std::abort();
}

void write_file(const char* name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) fail("cannot write the input file");
  if (size && std::fwrite(data, 1, size, f) != size) fail("short write of the input file");
  std::fclose(f);
}

}  // namespace

// The files live in a folder of their own; the fuzzer's own paths are
// relative to where it was started, so each input goes there and back.
char dir[] = "/tmp/vantiro-settings-fuzz-XXXXXX";

struct InFolder {
  InFolder() {
    if (chdir(dir) != 0) fail("temporary folder gone");
  }
  ~InFolder() {
    if (fchdir(home) != 0) std::abort();
  }
};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || !mkdtemp(dir)) fail("no temporary folder");
  vantiro::shell::set_file_name("fz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InFolder in_folder;
  s::reset();
  write_file("fz.ini", data, size);
  img::fileini_load();

  if (s::wri_mode < 0 || s::wri_mode > 2) fail("wri_mode outside 0..2");
  if (s::omni_page < 1 || s::omni_page > 3) fail("omni_page outside 1..3");
  if (s::delay_second < 0) fail("negative delay_second");
  for (int r : s::rules) {
    // Only the low byte is taken from a file; the line end never becomes a letter.
    if ((r & ~0xFF) != 0) fail("rule letter gained high bits");
    int c = r & 0xFF;
    if (c == 0 || c == '\r' || c == '\n') fail("line end taken as a rule letter");
  }

  const Values loaded = take();
  if (img::fileini_save() != 0) fail("save failed");
  poison();
  img::fileini_load();
  const Values again = take();
  if (std::memcmp(&loaded, &again, sizeof loaded) != 0) fail("saved settings do not read back the same");
  return 0;
}
