// arith.h: the small pieces the capcode procedures share (internal to capcode/).
//
// Capcodes are signed 32-bit two's complement and the procedures add and
// subtract offsets without range tests, so sums wrap instead of overflowing.
//   wrap_add      x + n modulo 2^32, as a signed 32-bit value
//   letter        rule letter of a slot, low 8 bits of settings::current.rules
//   put_byte      stores an image byte as 0..255
//   set_frame1    byte 117 replaced whole: frame1 = f, bit 7 cleared
//   set_frame2    frame2 = f, stnd_flag kept
//   inp_menu, input_menu  titles of the table's input boxes
#pragma once
#include <cstdint>

#include "image/pager_image.h"
#include "image/settings_file.h"

namespace vantiro::capcode {

inline constexpr const char* inp_menu = " Inp ";
inline constexpr const char* input_menu = " Input ";

inline int32_t wrap_add(int32_t x, int32_t n) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(n));
}

inline int letter(int slot) { return settings::current.rules[slot] & 0xFF; }

inline void put_byte(int k, int value) { image::data_wri[k] = value & 0xFF; }

inline void set_frame1(int f) { put_byte(image::kFrame1, f & 0x7F); }

inline void set_frame2(int f) { put_byte(image::kFrame2, (image::byte(image::kFrame2) & 0x80) | (f & 0x7F)); }

}  // namespace vantiro::capcode
