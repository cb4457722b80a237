// pager_image.h: a pager's 128-byte EEPROM as a value, and the form's one document.
//
// An Image is one pager's bytes as a value: what a file, a pager, a record row
// or a master holds. Every field accessor below has a form that takes an Image
// and one that reads the document; the document's are the same functions of
// current().
//
// data_wri[k] (k = 0..127) is the document's byte k as 0..255; entries 128..511
// are not part of the image and stay 0. A transfer's receive buffer is its own
// (link::Report).
// Field positions below are the byte map every other module uses.
//
//   current        the document as a value
//   make_current   a value into the document (its bytes 0..127; nothing else changes)
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vantiro::image {

constexpr int kImageBytes = 128;
extern int data_wri[512];

using Image = std::array<uint8_t, kImageBytes>;
Image current();
void make_current(const Image& img);

// Byte map.
constexpr int kSlotAddr = 0;         // 4 bytes per slot, slots 0..5
constexpr int kTurnonMsg = 24;       // 3 lines of 12
constexpr int kUserMsg = 60;         // 5 lines of 8
constexpr int kSecurity = 100;       // 100, 101, 102 low nibble: kSecurityDigits
constexpr int kSharedDigits = 102;   // low nibble security digit 5, high nibble serial digit 5
constexpr int kSerial = 103;         // 103, 104, 102 high nibble: kSerialDigits
constexpr int kYearMonth = 105;
constexpr int kWarranty = 106;
constexpr int kFactory = 107;
constexpr int kModel1 = 108;
constexpr int kModel2 = 109;
constexpr int kUserMsgCode = 112;    // bits 6-7 cleared by every write to a pager
constexpr int kOptTemporary = 113;   // bit 2
constexpr int kPhase = 115;          // bits 0-3 time-out cycle, 4-5 phase_no, 6-7 rule_group
constexpr int kCollapse = 116;       // bits 0-2 collapse1, 4-6 collapse2
constexpr int kFrame1 = 117;         // bits 0-6, bit 7 not used
constexpr int kFrame2 = 118;         // bits 0-6, bit 7 stnd_flag
constexpr int kSlotAttr = 122;       // 122 + slot: bit 0 ON, bit 1 SET

// A five-digit number kept one decimal digit per nibble, most significant digit first.
struct Nibble {
  int byte;
  int shift;                         // 0 low nibble, 4 high nibble
};
constexpr int kDigits = 5;
using DigitMap = Nibble[kDigits];
inline constexpr DigitMap kSecurityDigits = {
    {kSecurity, 0}, {kSecurity, 4}, {kSecurity + 1, 0}, {kSecurity + 1, 4}, {kSharedDigits, 0}};
inline constexpr DigitMap kSerialDigits = {
    {kSerial, 0}, {kSerial, 4}, {kSerial + 1, 0}, {kSerial + 1, 4}, {kSharedDigits, 4}};

int nibble(const Image& img, const Nibble& at);                // the nibble as it stands, 0..15
long digits_value(const Image& img, const DigitMap& map);      // nibbles at face value: a stray A..F counts as 10..15
void put_digits(Image& img, const DigitMap& map, long n);      // n (0..99999) into its nibbles; the other nibbles kept
std::string digits_text(const DigitMap& map, const Image& img);  // as below
int nibble(const Nibble& at);
long digits_value(const DigitMap& map);
void put_digits(const DigitMap& map, long n);
// The nibbles of image (kImageBytes values 0..255) as the form shows them: one
// upper-case hexadecimal character each, so a stray A..F shows as itself.
std::string digits_text(const DigitMap& map, const int* image);

inline int phase_no(const Image& img) { return (img[kPhase] >> 4) & 3; }
inline int rule_group(const Image& img) { return (img[kPhase] >> 6) & 3; }
inline int stnd_flag(const Image& img) { return (img[kFrame2] >> 7) & 1; }
inline int frame1(const Image& img) { return img[kFrame1] & 0x7F; }
inline int frame2(const Image& img) { return img[kFrame2] & 0x7F; }
inline int collapse1(const Image& img) { return img[kCollapse] & 7; }
inline int collapse2(const Image& img) { return (img[kCollapse] >> 4) & 7; }
inline int slot_on(const Image& img, int slot) { return img[kSlotAttr + slot] & 1; }
inline int slot_set(const Image& img, int slot) { return (img[kSlotAttr + slot] >> 1) & 1; }  // 0 = set 1, 1 = set 2
inline int opt_temporary(const Image& img) { return (img[kOptTemporary] >> 2) & 1; }

// The same fields of the document.
int byte(int k);                     // low 8 bits of data_wri[k]
int phase_no();
int rule_group();
int stnd_flag();
int frame1();
int frame2();
int collapse1();
int collapse2();
int slot_on(int slot);
int slot_set(int slot);
int opt_temporary();

void reset();                        // all-zero image and receive buffer

}  // namespace vantiro::image
