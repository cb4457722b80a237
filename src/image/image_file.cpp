// image_file.cpp: the "<name>.wri" file, the working image as hexadecimal text.
//
// The reader takes each byte from its fixed column and ignores the colon,
// the label and the blanks, so files edited by hand, with wrong labels or
// with CR LF line ends, still load. The writer always produces exactly
// eight lines of 52 bytes.
#include "image/image_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/atomic_file.h"
#include "image/decimal.h"
#include "image/file_fault.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "platform/text.h"

namespace vantiro::image {

namespace {

constexpr int kLines = 8;
constexpr int kPerLine = 16;
constexpr int kLineBytes = 52;
constexpr int kFileBytes = kLines * kLineBytes;  // 416
constexpr int kLineBuf = 256;                    // one read takes at most 255 characters

void wri_name(char* out, size_t size) { std::snprintf(out, size, "%s.wri", file_name); }

// One byte as "%2x" reads it: white space skipped, then at most two hex
// digits. No sign and no "0x" prefix, so the value is always 0..255.
// False when no hex digit stands there.
bool scan_hex_byte(const char* p, int* out) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  int hi = digit_value(p[0], 16);
  if (hi < 0) return false;
  int lo = digit_value(p[1], 16);
  *out = lo < 0 ? hi : hi * 16 + lo;
  return true;
}

bool hex_digit(char c) { return platform::hex_value(c) >= 0; }

}  // namespace

// The reader above forgives what a hand-edited file on disk may hold; a
// stream (stdin) or a master image many ports step must be whole, since a
// short or stray text would load as bytes of zero.
std::string wri_whole(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(from, nl - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = nl + 1;
  }
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos) lines.pop_back();
  if (lines.size() != static_cast<size_t>(kLines))
    return "not a whole image file: " + std::to_string(lines.size()) + " lines, wanted " + std::to_string(kLines);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    bool good = l.size() >= static_cast<size_t>(kLineBytes - 1) && l[0] == ':';
    for (int j = 0; good && j < kPerLine; ++j) {
      const size_t at = 4 + 3 * static_cast<size_t>(j);
      good = l[at - 1] == ' ' && hex_digit(l[at]) && hex_digit(l[at + 1]) && (at + 2 >= l.size() || l[at + 2] == ' ');
    }
    if (!good) return "not a whole image file: line " + std::to_string(i + 1) + " is not sixteen hexadecimal bytes";
  }
  return "";
}

void filewri_load() {
  char name[300];
  wri_name(name, sizeof name);
  wri_load(name);
}

int wri_load(const char* name) {
  std::FILE* fp_r = open_for_load(name);
  if (!fp_r) return -1;
  wri_read(fp_r);
  std::fclose(fp_r);
  return 0;
}

void wri_read(std::FILE* fp_r) {
  // At most eight lines of at most 255 characters are read, whatever the stream holds.
  char buf[kLineBuf];
  for (int i = 0; i < kLines; ++i) {
    if (!std::fgets(buf, sizeof buf, fp_r)) break;  // missing lines keep their bytes
    const int len = static_cast<int>(std::strlen(buf));
    for (int j = 0; j < kPerLine; ++j) {
      const int at = 4 + 3 * j;
      // A field the line does not reach keeps its byte.
      if (at > len) break;
      int v;
      if (scan_hex_byte(buf + at, &v)) data_wri[kPerLine * i + j] = v;
    }
  }
}

int filewri_save() {
  char name[300];
  wri_name(name, sizeof name);
  return wri_save(name);
}

int wri_save(const char* name) { return wri_save(name, current()); }

int wri_save(const char* name, const Image& img) {
  char text[kFileBytes + 1];
  const int n = wri_text(img, text, sizeof text);
  return atomic_write(name, text, n);
}

int wri_text(char* text, int size) { return wri_text(current(), text, size); }

int wri_text(const Image& img, char* text, int size) {
  int n = 0;
  for (int i = 0; i < kLines; ++i) {
    n += std::snprintf(text + n, size - n, ":%02X", 8 * i);
    // A byte value is two digits, so every field stays in its column.
    for (int j = 0; j < kPerLine; ++j)
      n += std::snprintf(text + n, size - n, " %02X", img[kPerLine * i + j]);
    text[n++] = '\n';
  }
  text[n] = 0;
  return n;
}

}  // namespace vantiro::image
