// image_file.h: the "<name>.wri" file, eight lines of sixteen hexadecimal image bytes.
#pragma once

namespace vantiro::image {

void filewri_load();       // bytes the file supplies replace image bytes; a missing file changes nothing,
                           // one that cannot be read sets file_fault
int filewri_save();        // 0 = written (atomically, 416 bytes); -1 = not written (file_fault says why), old file untouched

}  // namespace vantiro::image
