#pragma once
// ASCII helpers of the protocols: names (headers, member names) compared
// without regard to letter case, and hexadecimal digits.
#include <string_view>

namespace qv {

bool equalsNoCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit, either letter case; -1 for any other character.
int hexValue(char c);

}  // namespace qv
