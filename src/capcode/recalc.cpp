#include "capcode/recalc.h"
namespace vantiro::capcode {
void capcode_recalc(int) {}
}
