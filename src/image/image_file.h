// image_file.h: the "<name>.wri" file, eight lines of sixteen hexadecimal image bytes.
#pragma once
#include <cstdio>
#include <string>

#include "image/pager_image.h"

namespace vantiro::image {

void filewri_load();       // bytes the file supplies replace image bytes; a missing file changes nothing,
                           // one that cannot be read sets file_fault
int filewri_save();        // 0 = written (atomically, 416 bytes); -1 = not written (file_fault says why), old file untouched
int wri_load(const char* path);      // filewri_load from path: 0 = read, -1 = cannot be opened (image unchanged, file_fault says why)
void wri_read(std::FILE* in);        // the image from an open stream (a pipe too): at most its eight lines are read
int wri_save(const char* path);      // filewri_save to path
int wri_save(const char* path, const Image& img);  // the same of an image value
int wri_text(char* out, int size);   // the file's 416 characters (and a NUL) into out; the count
int wri_text(const Image& img, char* out, int size);  // the same of an image value
// "" when text is a whole image file: eight lines of sixteen hexadecimal bytes in their columns, as
// wri_text writes them (CR LF and blank lines after the eighth allowed); else why not
std::string wri_whole(const std::string& text);

}  // namespace vantiro::image
