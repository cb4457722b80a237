// The image file: bytes from fixed columns on load, exactly 416 bytes on save.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace img = vantiro::image;
using vantiro::testing::TempDir;

namespace {

using Bytes = std::array<int, 128>;

constexpr int kMarker = 0xEE;  // what the image held before a load; a byte the file does not supply keeps it

// The file the station writes for these bytes, with its own labels.
std::string wri_text(const Bytes& b) {
  std::string t;
  char cell[8];
  for (int i = 0; i < 8; ++i) {
    // Labels step by 8 although a line holds 16 bytes, so the line marked ":08" carries bytes 16
    // to 31 and a label is no array index.
    std::snprintf(cell, sizeof cell, ":%02X", 8 * i);
    t += cell;
    for (int j = 0; j < 16; ++j) {
      std::snprintf(cell, sizeof cell, " %02X", b[16 * i + j] & 0xFF);
      t += cell;
    }
    t += '\n';
  }
  return t;
}

Bytes sample() {
  Bytes b;
  // 37 is odd, so the 128 values all differ modulo 256 and a byte taken from the wrong column or
  // line shows in the comparison.
  for (int k = 0; k < 128; ++k) b[k] = (k * 37 + 11) & 0xFF;
  return b;
}

Bytes image() {
  Bytes b;
  for (int k = 0; k < 128; ++k) b[k] = img::data_wri[k];
  return b;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // Stepping past the inserted text matters when it contains the search text: for "\n" to "\r\n"
  // the newline just written would otherwise be found again without end.
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string first_lines(const std::string& s, int n) {
  size_t at = 0;
  // Needs at least n newlines in s, since npos + 1 wraps to 0 and the scan would start over.
  for (int i = 0; i < n; ++i) at = s.find('\n', at) + 1;
  return s.substr(0, at);
}

class ImageFile : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    vantiro::shell::reset_all();
    vantiro::image::set_file_name("vantiro");
  }
  void fill_marker() {
    for (int k = 0; k < 128; ++k) img::data_wri[k] = kMarker;
  }
};

struct LoadCase {
  const char* name;
  std::string text;
  Bytes want;
};

Bytes marker_with(std::initializer_list<std::pair<int, int>> set) {
  Bytes b;
  b.fill(kMarker);
  for (auto [k, v] : set) b[k] = v;
  return b;
}

// Field j is read from column 4 + 3 * j, counted from 0, whatever stands before it. In ":00 11
// 33" field 1 starts at column 7 and skips blanks to the 33 at column 10, which is also where
// field 2 starts, so bytes 1 and 2 both become 0x33.
std::vector<LoadCase> load_cases() {
  const Bytes s = sample();
  const std::string text = wri_text(s);
  Bytes three = s;
  for (int k = 48; k < 128; ++k) three[k] = kMarker;
  // A first line of 300 characters: its last 45 come as the second line, and
  // every later line of the file moves down one.
  std::string long_first = text.substr(0, 51) + std::string(249, 'x') + text.substr(51);
  // The 45 left-over x characters hold no hex digit, so bytes 16 to 31 keep the marker. The file's
  // second line then lands in bytes 32 to 47, and its eighth becomes a ninth line that is not
  // read.
  Bytes shifted = s;
  for (int k = 16; k < 32; ++k) shifted[k] = kMarker;
  for (int k = 32; k < 128; ++k) shifted[k] = s[k - 16];
  return {
      {"as_written", text, s},
      {"crlf_line_ends", replace_all(text, "\n", "\r\n"), s},
      {"lower_case_digits", lower(text), s},
      {"labels_wrong_or_missing", replace_all(replace_all(text, ":00", "#ZZ"), ":08", "   "), s},
      {"three_lines", first_lines(text, 3), three},
      {"empty_file", "", marker_with({})},
      {"short_line_keeps_later_bytes", ":00 01 02\n", marker_with({{0, 1}, {1, 2}})},
      {"short_line_after_long_line", text.substr(0, 52) + ":08 5A\n",
       [&] {
         // Only byte 16 is supplied by the second line; bytes 17 to 31 must not pick up digits
         // left from the longer line before it.
         Bytes b = marker_with({{16, 0x5A}});
         for (int k = 0; k < 16; ++k) b[k] = s[k];
         return b;
       }()},
      {"one_digit_field", ":00 5  7\n", marker_with({{0, 5}, {1, 7}})},
      {"at_most_two_digits", ":00 ABC\n", marker_with({{0, 0xAB}})},
      {"blanks_skipped_into_next_field", ":00 11    33\n", marker_with({{0, 0x11}, {1, 0x33}, {2, 0x33}})},
      {"no_hex_digit_keeps_byte", ":00 zz 0G -1 +2\n", marker_with({{1, 0}})},
      {"ninth_line_not_read", text + ":40 FF\n", s},
      {"line_longer_than_buffer", long_first, shifted},
  };
}

void PrintTo(const LoadCase& c, std::ostream* o) { *o << c.name; }

class ImageLoad : public ImageFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ImageLoad, ReadsFieldsFromTheirColumns) {
  fill_marker();
  dir.write("vantiro.wri", GetParam().text);
  img::filewri_load();
  EXPECT_EQ(image(), GetParam().want);
  // The marker fills only the first 128 entries, so a load that wrote past them would disturb the
  // zeros left by the reset.
  for (int k = 128; k < 512; ++k) ASSERT_EQ(img::data_wri[k], 0) << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageLoad, ::testing::ValuesIn(load_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFile, MissingFileChangesNothing) {
  fill_marker();
  img::filewri_load();
  EXPECT_EQ(image(), marker_with({}));
}

TEST_F(ImageFile, AllZeroImageSavesFourHundredSixteenBytes) {
  ASSERT_EQ(img::filewri_save(), 0);
  const std::string got = dir.read("vantiro.wri");
  ASSERT_EQ(got.size(), 416u);
  const char* labels[8] = {"00", "08", "10", "18", "20", "28", "30", "38"};
  for (int i = 0; i < 8; ++i) {
    std::string line = std::string(":") + labels[i];
    for (int j = 0; j < 16; ++j) line += " 00";
    EXPECT_EQ(got.substr(52 * i, 52), line + "\n") << i;
  }
}

TEST_F(ImageFile, SaveAndLoadRoundTrip) {
  const Bytes s = sample();
  for (int k = 0; k < 128; ++k) img::data_wri[k] = s[k];
  ASSERT_EQ(img::filewri_save(), 0);
  EXPECT_EQ(dir.read("vantiro.wri"), wri_text(s));
  // Without this reset the comparison below would pass even if the load read nothing.
  img::reset();
  img::filewri_load();
  EXPECT_EQ(image(), s);
}

TEST_F(ImageFile, EntriesOutsideAByteAreWrittenAsTheirLowByte) {
  img::data_wri[0] = 0x1AB;
  // Entry 17 is the second field of the second line, hence the check at offset 52; -1 masked to a
  // byte is FF.
  img::data_wri[17] = -1;
  ASSERT_EQ(img::filewri_save(), 0);
  const std::string got = dir.read("vantiro.wri");
  ASSERT_EQ(got.size(), 416u);
  EXPECT_EQ(got.substr(0, 6), ":00 AB");
  EXPECT_EQ(got.substr(52, 9), ":08 00 FF");
  EXPECT_EQ(img::data_wri[0], 0x1AB);  // the save only reads the image
}

}  // namespace
