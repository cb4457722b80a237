#include "image/image_file.h"
namespace vantiro::image {
void filewri_load() {}
int filewri_save() { return -1; }
}
