#include "capcode/rules.h"
namespace vantiro::capcode {
void rule_set() {}
void rule_entry(int) {}
}
