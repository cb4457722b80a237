#include "capcode/table_entry.h"
namespace vantiro::capcode {
void frame_entry(int) {}
void collapse_entry(int) {}
void capcode_entry(int) {}
}
