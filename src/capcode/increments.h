// increments.h: stepping an image for the next pager after a good write.
//
// The steps are functions of an image value, its capcode list and the step
// settings; the forms without an image step the form's document and its
// working list (capcode::capcode) the same way.
//
//   Stepping         what a good write steps, and the rule letters the capcodes step by
//   stepping         the settings' own: $S, $I and the rule letters
//   serial_no_inc    serial_no + 1, 99999 wraps to 00000
//   capcode_inc      slot 0 + 1, related slots kept in step; frame and phase bytes follow;
//                    the caller encodes the list (capcode_change, or encode)
//   step_next_pager  after a good write: the serial number when it steps, the capcodes (encoded) when they do
#pragma once

#include <array>

#include "capcode/capcode.h"
#include "image/pager_image.h"

namespace vantiro::capcode {

struct Stepping {
  bool serial = false;
  bool capcodes = false;
  std::array<int, 6> letters{};
};
Stepping stepping();

void serial_no_inc(image::Image& img);
void capcode_inc(image::Image& img, Capcodes& caps, const std::array<int, 6>& letters);
void step_next_pager(image::Image& img, Capcodes& caps, const Stepping& s);

void serial_no_inc();
void capcode_inc();
void step_next_pager();                  // capcode[] current

}  // namespace vantiro::capcode
