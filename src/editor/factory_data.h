// factory_data.h: entry of the eight factory fields in their nibble encodings.
#pragma once

namespace vantiro::editor {

void factory_set(int c);                 // row smenu 0..7; refusals are silent

}  // namespace vantiro::editor
