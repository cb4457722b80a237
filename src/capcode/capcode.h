// capcode.h: conversion between the pager's slot addresses and decimal capcodes.
//
// Short capcodes 1..2031614, long 2101249..999999999; everything else is
// invalid and never written into the image. Arithmetic is signed 32-bit.
#pragma once
#include <cstdint>

namespace vantiro::capcode {

extern int32_t capcode[6];               // decoded from image bytes 0..23 on every pass

constexpr int32_t kShortMax = 2031614;
constexpr int32_t kLongMin = 2101249;
constexpr int32_t kCapMax = 999999999;   // also the clamp ceiling

bool is_short(int32_t x);                // 1..2031614
bool is_valid(int32_t x);                // short or long range
int frame_of(int32_t x);                 // bits 4..10
int phase_of(int32_t x);                 // bits 2..3
int low_pair(int32_t x);                 // bits 0..1
int32_t clamp_cap(int32_t x);            // 999999999 when above it

void capcode_convert();                  // image -> list, all six, no range test
void capcode_change();                   // list -> image, valid entries only
void reset();

}  // namespace vantiro::capcode
