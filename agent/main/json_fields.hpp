#pragma once
#include <initializer_list>
#include <string_view>

#include "agent/main/ascii.hpp"

namespace qv {

// The index of the field a member name selects: an exact match first, then one
// without regard to ASCII letter case; -1 for none.
inline int matchField(std::string_view name, std::initializer_list<std::string_view> fields) {
  int i = 0;
  for (auto f : fields) {
    if (f == name) return i;
    ++i;
  }
  i = 0;
  for (auto f : fields) {
    if (equalsNoCase(f, name)) return i;
    ++i;
  }
  return -1;
}

}  // namespace qv
