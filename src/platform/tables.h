// tables.h: the size check of a table of texts whose length its declaration states.
//
// A table sized by its enum or by a count (`const char* t[kRows] = {...}`) compiles
// with one initialiser too few and leaves a null where a code still points; one
// sized by its initialisers is checked with std::size against its enum instead.
//
//   filled   no entry of t is null
#pragma once
#include <cstddef>

namespace vantiro::platform {

template <class T, size_t N>
constexpr bool filled(T* const (&t)[N]) {
  for (T* e : t)
    if (e == nullptr) return false;
  return true;
}

}  // namespace vantiro::platform
