// factory_data.cpp: typed entry of the factory fields, stored in their image encodings.
//
// Five-digit numbers go one decimal digit per nibble, most significant
// first, in the order the form reads them back. Every refusal is silent:
// the box closes and the field keeps its value.
#include "editor/factory_data.h"

#include "editor/cursor.h"
#include "image/decimal.h"
#include "image/pager_image.h"
#include "ui/boxes.h"
#include "ui/line_input.h"

namespace vantiro::editor {

namespace {

using image::byte;
using image::data_wri;

void put(int k, int value) { data_wri[k] = value & 0xFF; }

bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Each store converts buff and returns false to refuse it.

// A five-digit field: "%ld" rules, 0..99999.
bool five_digits(const ui::LineBuffer& buff, int* n) {
  return image::parse_decimal(buff.data(), image::Blanks::white_space, n) && *n >= 0 && *n <= 99999;
}

bool store_security(const ui::LineBuffer& buff) {
  int n;
  if (!five_digits(buff, &n)) return false;
  image::put_digits(image::kSecurityDigits, n);
  return true;
}

bool store_serial(const ui::LineBuffer& buff) {
  int n;
  if (!five_digits(buff, &n)) return false;
  image::put_digits(image::kSerialDigits, n);
  return true;
}

bool store_year(const ui::LineBuffer& buff) {
  int n;
  if (!image::parse_digit(buff.data(), 10, &n)) return false;
  put(image::kYearMonth, (byte(image::kYearMonth) & 0x0F) | n << 4);
  return true;
}

bool store_month(const ui::LineBuffer& buff) {
  int n;
  if (!image::parse_digit(buff.data(), 16, &n) || n < 1 || n > 12) return false;
  put(image::kYearMonth, (byte(image::kYearMonth) & 0xF0) | n);
  return true;
}

bool store_warranty(const ui::LineBuffer& buff) {
  int n;
  if (!image::parse_digit(buff.data(), 10, &n) || n > 5) return false;
  put(image::kWarranty, n * 0x11);  // the digit in both nibbles
  return true;
}

bool store_letter(const ui::LineBuffer& buff, int k, bool digits_too) {
  const int c = static_cast<unsigned char>(buff[0]);
  if (!is_letter(c) && !(digits_too && is_digit(c))) return false;
  put(k, upper(c));
  return true;
}

bool store_factory(const ui::LineBuffer& buff) { return store_letter(buff, image::kFactory, false); }
bool store_model1(const ui::LineBuffer& buff) { return store_letter(buff, image::kModel1, true); }
bool store_model2(const ui::LineBuffer& buff) { return store_letter(buff, image::kModel2, true); }

struct FactoryField {
  int box_width;  // interior
  const char* title;
  int column;     // of the input field
  int length;
  bool (*store)(const ui::LineBuffer& buff);
};

constexpr FactoryField kFields[8] = {
    {7, " Input ", 43, 5, store_security},
    {7, " Input ", 43, 5, store_serial},
    {5, " Inp ", 44, 1, store_year},
    {5, " Inp ", 44, 1, store_month},
    {5, " Inp ", 44, 1, store_warranty},
    {5, " Inp ", 44, 1, store_factory},
    {5, " Inp ", 44, 1, store_model1},
    {5, " Inp ", 44, 1, store_model2},
};

}  // namespace

// The field is filled with NUL, so buff holds exactly what was typed.
void factory_set(int c) {
  const int r = cursor.smenu;
  if (r < 0 || r > 7) return;
  const FactoryField& f = kFields[r];
  const ui::SavedRegion under = ui::box_make(41, r + 14, f.box_width, 1, 1, f.title);
  ui::LineBuffer buff{};
  if (ui::char_input(f.column, r + 15, f.length, c, 0, buff) == 1) f.store(buff);
  ui::box_recv(under);
}

}  // namespace vantiro::editor
