// capcode.h: conversion between the pager's slot addresses and decimal capcodes.
//
// Short capcodes 1..2031614, long 2101249..999999999; everything else is
// invalid and never written into the image. Arithmetic is signed 32-bit.
//
// decode and encode are the conversion itself, pure functions of an image
// value; capcode_convert and capcode_change run them between the form's
// document and its working list `capcode`.
#pragma once
#include <array>
#include <cstdint>

#include "image/pager_image.h"

namespace vantiro::capcode {

using Capcodes = std::array<int32_t, 6>;
extern int32_t capcode[6];               // the form's working list, decoded from the document on every pass

constexpr int32_t kShortMax = 2031614;
constexpr int32_t kLongMin = 2101249;
constexpr int32_t kCapMax = 999999999;   // also the clamp ceiling

bool is_short(int32_t x);                // 1..2031614
bool is_valid(int32_t x);                // short or long range
int frame_of(int32_t x);                 // bits 4..10
int phase_of(int32_t x);                 // bits 2..3
int low_pair(int32_t x);                 // bits 0..1
int32_t clamp_cap(int32_t x);            // 999999999 when above it

Capcodes decode(const image::Image& img);                   // all six slots, no range test
void encode(image::Image& img, const Capcodes& caps);       // valid entries only; an invalid one's slot keeps its bytes
void capcode_convert();                  // document -> list: capcode = decode(current())
void capcode_change();                   // list -> document, as encode
void reset();

}  // namespace vantiro::capcode
