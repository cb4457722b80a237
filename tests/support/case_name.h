// case_name.h: a table row's label as the name of its parameterized test.
#pragma once

#include <cctype>
#include <string>

namespace vantiro::testing {

// gtest takes only [A-Za-z0-9_] in a name: every other character becomes '_'.
inline std::string case_name(const char* what) {
  std::string n;
  for (const char* c = what; *c; ++c) n.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
  return n;
}

}  // namespace vantiro::testing
