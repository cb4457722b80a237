// form_tables.h: the constant tables that drive the form's drawing loop.
#pragma once

namespace vantiro::editor {

struct OmnibusOption {
  int byte;    // image byte
  int shift;
  int mask;    // value = (byte >> shift) & mask
  int base;    // text = omnibus_opt[value + base]
};

extern const char* const onof[2];        // "OFF", "ON "
extern const char* const phase[9];
extern const int mn_max[3];              // options on pages 0, 1, 2
extern const OmnibusOption omn[3][18];
extern const char* const omnibus_msg[3][16];
extern const char* const omnibus_opt[48];

}  // namespace vantiro::editor
