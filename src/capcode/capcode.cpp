#include "capcode/capcode.h"
namespace vantiro::capcode {
int32_t capcode[6];
bool is_short(int32_t x) { return x >= 1 && x <= kShortMax; }
bool is_valid(int32_t x) { return is_short(x) || (x >= kLongMin && x <= kCapMax); }
int frame_of(int32_t x) { return (x >> 4) & 0x7F; }
int phase_of(int32_t x) { return (x >> 2) & 3; }
int low_pair(int32_t x) { return x & 3; }
int32_t clamp_cap(int32_t x) { return x > kCapMax ? kCapMax : x; }
void capcode_convert() {}
void capcode_change() {}
void reset() {}
}
