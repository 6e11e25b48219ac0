#pragma once
// Comparing protocol names (headers, member names) without regard to ASCII
// letter case.
#include <string_view>

namespace qv {

bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace qv
