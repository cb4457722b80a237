// operator.cpp: the operator's name from the environment or a typed line.
#include "job/operator.h"

#include "platform/text.h"

namespace vantiro::job {

std::string operator_name(const std::string& typed) {
  std::string s = platform::printable(typed, "");
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  s = s.substr(first, s.find_last_not_of(' ') - first + 1);
  // Cut at a character boundary, so a UTF-8 name never ends in half a character.
  if (s.size() > kMaxOperator) {
    size_t cut = kMaxOperator;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

}  // namespace vantiro::job
