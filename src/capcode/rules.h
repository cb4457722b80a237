// rules.h: rule letters of the slots (settings::current.rules), derived after a read or typed in.
#pragma once

#include "capcode/capcode.h"
#include "image/pager_image.h"

namespace vantiro::capcode {

// The six letters an image and its decoded capcodes give, into out; nothing stored.
void rule_derive(const image::Image& img, const Capcodes& caps, int out[6]);
// The same of the form's document and its list capcode[].
void rule_derive(int out[6]);
// Derives all six letters from capcode[] and the image (rule_derive), then saves the settings file.
void rule_set();
// The "r" cell of slot row (0..5, the row under the form's cursor): an " Inp " box
// over the form with key_c as the first key, until Enter or Esc. An accepted
// letter is stored, the table recalculated (kRuleEdit) and the settings saved;
// a refused one raises ui::kRuleError in the error box.
void rule_entry(int key_c, int row);

}  // namespace vantiro::capcode
