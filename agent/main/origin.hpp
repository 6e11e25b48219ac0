#pragma once
#include <string_view>

namespace qv {

// Whether the whole value matches ^https?://[A-Za-z0-9.\-\[\]:]+$ : a web origin
// of scheme, host and port. Nothing may follow, not even a line feed.
bool originOK(std::string_view origin);

}  // namespace qv
