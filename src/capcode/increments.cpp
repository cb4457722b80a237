#include "capcode/increments.h"
namespace vantiro::capcode {
void serial_no_inc() {}
void capcode_inc() {}
}
