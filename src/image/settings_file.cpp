// settings_file.cpp: the settings variables and the "<name>.ini" file.
//
// The reader keeps the file's loose rules (two-letter keys, value from the
// fourth character, a key seen twice takes its last value) so that files
// written by hand or by older stations read as they always have. It refuses
// only values the station could not run with; those are brought into range
// here, once, so no caller ever has to guard against them.
#include "image/settings_file.h"

#include <cstdio>
#include <cstring>

#include "image/atomic_file.h"
#include "image/decimal.h"
#include "image/file_fault.h"
#include "image/program_name.h"

namespace vantiro::settings {

Settings current;

void reset() { current = Settings{}; }

}  // namespace vantiro::settings

namespace vantiro::image {

namespace s = settings;

namespace {

constexpr int kLineBuf = 256;  // one read takes at most 255 characters
// Nine lines and room for hand-made comments; a file that goes on past this
// (a runaway log, a huge sparse file) is not the station's and the rest is ignored.
constexpr long kMaxBytes = 64 * 1024;

void ini_name(char* out, size_t size) { std::snprintf(out, size, "%s.ini", image::file_name); }

// Up to six rule letters exactly as they stand, blanks included. The line
// end is not a letter: a short line sets the slots it reaches and no more.
void scan_rules(const char* p) {
  for (int i = 0; i < 6; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == 0 || c == '\r' || c == '\n') return;
    s::current.rules[i] = (s::current.rules[i] & ~0xFF) | c;
  }
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

constexpr int kMaxPort = 255;

// The keys in the order they are tried, with the variable each one sets.
struct NumberKey {
  const char* key;
  int s::Settings::*var;
};
const NumberKey kNumberKeys[] = {
    {"$C", &s::Settings::com_port}, {"$D", &s::Settings::delay_second}, {"$A", &s::Settings::auto_save}, {"$O", &s::Settings::omni_page},
    {"$M", &s::Settings::msg_edit}, {"$S", &s::Settings::sn_inc},       {"$I", &s::Settings::cap_inc},   {"$W", &s::Settings::wri_mode},
};

void apply_line(const char* line) {
  const size_t len = std::strlen(line);
  // The third character (a colon in files the station writes) is never looked at.
  const char* value = len >= 3 ? line + 3 : line + len;
  if (std::strncmp(line, "$R", 2) == 0) {
    scan_rules(value);
    return;
  }
  for (const NumberKey& k : kNumberKeys) {
    if (std::strncmp(line, k.key, 2) != 0) continue;
    int v;
    if (!parse_decimal(value, Blanks::white_space, &v)) return;
    if (k.var == &s::Settings::wri_mode && (v < s::kEngineerMode || v > s::kCustomerMode)) v = s::kEngineerMode;  // no dispatcher would read a key
    if (k.var == &s::Settings::omni_page) v = clamp(v, 1, 3);         // the form has three pages
    if (k.var == &s::Settings::delay_second) v = clamp(v, 0, settings::kMaxDelay);  // no pause outlasts the operator's patience
    if (k.var == &s::Settings::com_port) v = clamp(v, 0, kMaxPort);       // port numbers name devices without overflow
    s::current.*k.var = v;
    return;
  }
}

}  // namespace

void fileini_load() {
  char name[300];
  ini_name(name, sizeof name);
  std::FILE* fp_r = open_for_load(name);
  if (!fp_r) return;
  char buf[kLineBuf];
  // A line longer than the buffer comes in pieces, and each piece is read as a line of its own.
  while (std::ftell(fp_r) < kMaxBytes && std::fgets(buf, sizeof buf, fp_r)) apply_line(buf);
  std::fclose(fp_r);
}

int fileini_save() {
  char name[300];
  ini_name(name, sizeof name);
  char text[256];
  int n = 0;
  auto add = [&](const char* key, int v) { n += std::snprintf(text + n, sizeof text - n, "%s:%d\n", key, v); };
  add("$C", s::current.com_port);
  add("$D", s::current.delay_second);
  // Written byte by byte, so a rule whose low byte is NUL still takes its place.
  n += std::snprintf(text + n, sizeof text - n, "$R:");
  for (int r : s::current.rules) text[n++] = static_cast<char>(r & 0xFF);
  text[n++] = '\n';
  add("$A", s::current.auto_save);
  add("$O", s::current.omni_page);
  add("$M", s::current.msg_edit);
  add("$S", s::current.sn_inc);
  add("$I", s::current.cap_inc);
  add("$W", s::current.wri_mode);
  return atomic_write(name, text, n);
}

}  // namespace vantiro::image
