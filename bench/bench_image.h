// bench_image.h: the image the benchmarks program, in the image layer's document.
//
//   first_image()             a valid first capcode (1000 in slot 0), serial 00100, the rest zero
//   save_first_image(path)    that image as a file; true when saved
#pragma once
#include <string>

#include "image/image_file.h"
#include "image/pager_image.h"

namespace vantiro::bench {

inline void first_image() {
  vantiro::image::reset();
  vantiro::image::data_wri[0] = (1000 + 32768) & 0xFF;
  vantiro::image::data_wri[1] = ((1000 + 32768) >> 8) & 0xFF;
  vantiro::image::data_wri[103] = 0x10;
}

inline bool save_first_image(const std::string& path) {
  first_image();
  return vantiro::image::wri_save(path.c_str()) == 0;
}

}  // namespace vantiro::bench
