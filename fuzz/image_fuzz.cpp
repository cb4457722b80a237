// The image-file reader on arbitrary file contents, and the writer on
// arbitrary working-image entries.
//
// A load leaves every image byte 0..255 and touches nothing past byte 127; a
// save is always eight lines of 52 bytes that load back to the same image.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "file_fuzz_folder.h"

namespace img = vantiro::image;

namespace {

std::string read_file(const char* name) {
  std::string out;
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return out;
  char buf[1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

void check_image(const char* when) {
  for (int k = 0; k < img::kImageBytes; ++k)
    if (img::data_wri[k] < 0 || img::data_wri[k] > 255) {
      std::fprintf(stderr, "image_fuzz: %s: data_wri[%d] = %d\n", when, k, img::data_wri[k]);
      fuzz_fail("image byte out of range");
    }
  for (int k = img::kImageBytes; k < 512; ++k)
    if (img::data_wri[k] != 0) fuzz_fail("an entry past the image changed");
}

void check_saved() {
  const std::string text = read_file("fz.wri");
  if (text.size() != 416) {
    std::fprintf(stderr, "image_fuzz: saved file has %zu bytes\n", text.size());
    fuzz_fail("saved file is not 416 bytes");
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) {
    const char* line = text.data() + 52 * i;
    if (line[0] != ':' || line[1] != kHex[(8 * i) >> 4] || line[2] != kHex[(8 * i) & 15] || line[51] != '\n')
      fuzz_fail("saved line frame is wrong");
    for (int j = 0; j < 16; ++j) {
      const int b = img::data_wri[16 * i + j] & 0xFF;
      if (line[3 + 3 * j] != ' ' || line[4 + 3 * j] != kHex[b >> 4] || line[5 + 3 * j] != kHex[b & 15])
        fuzz_fail("saved byte is not its two digits in its column");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "/tmp/vantiro-image-fuzz-XXXXXX";
  fuzz_folder_init("image_fuzz", dir);
  vantiro::image::set_file_name("fz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInFolder in_folder;
  img::reset();
  for (int k = 0; k < img::kImageBytes; ++k) img::data_wri[k] = (k * 73 + 11) & 0xFF;
  fuzz_write_file("fz.wri", data, size);
  img::filewri_load();
  check_image("after load");

  int loaded[img::kImageBytes];
  std::memcpy(loaded, img::data_wri, sizeof loaded);
  if (img::filewri_save() != 0) fuzz_fail("save failed");
  check_saved();
  for (int k = 0; k < img::kImageBytes; ++k) img::data_wri[k] = 0xFF - k;
  img::filewri_load();
  if (std::memcmp(loaded, img::data_wri, sizeof loaded) != 0) fuzz_fail("saved image does not load back the same");

  // Entries outside 0..255 (nothing should put them there) still give a file
  // of fixed shape: the input bytes, four at a time, as raw ints.
  for (size_t k = 0; k < img::kImageBytes && 4 * k + 3 < size; ++k) {
    uint32_t v;
    std::memcpy(&v, data + 4 * k, 4);
    img::data_wri[k] = static_cast<int>(v);
  }
  if (img::filewri_save() != 0) fuzz_fail("save of odd entries failed");
  check_saved();
  return 0;
}
