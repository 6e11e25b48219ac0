#pragma once
// "%q", the log's way to quote a name.
#include <string>
#include <string_view>

namespace qv {

// The text in double quotes, with the quotation mark, the backslash and
// non-printable characters escaped by backslashes.
std::string quote(std::string_view s);

}  // namespace qv
