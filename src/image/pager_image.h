// pager_image.h: the one document, the pager's 128-byte EEPROM held in memory.
//
// data_wri[k] (k = 0..127) is image byte k as 0..255; entries 128..511 are
// not part of the image and stay 0. data_red is the receive buffer of a read.
// Field positions below are the byte map every other module uses.
#pragma once

#include <string>

namespace vantiro::image {

constexpr int kImageBytes = 128;
extern int data_wri[512];
extern int data_red[512];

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

int nibble(const Nibble& at);        // the nibble as it stands, 0..15
long digits_value(const DigitMap& map);           // nibbles at face value: a stray A..F counts as 10..15
void put_digits(const DigitMap& map, long n);     // n (0..99999) into its nibbles; the other nibbles kept
// The nibbles of image (kImageBytes values 0..255) as the form shows them: one
// upper-case hexadecimal character each, so a stray A..F shows as itself.
std::string digits_text(const DigitMap& map, const int* image);

int byte(int k);                     // low 8 bits of data_wri[k]
int phase_no();
int rule_group();
int stnd_flag();
int frame1();
int frame2();
int collapse1();
int collapse2();
int slot_on(int slot);
int slot_set(int slot);              // 0 = set 1, 1 = set 2
int opt_temporary();

void reset();                        // all-zero image and receive buffer

}  // namespace vantiro::image
