#pragma once
// The system's message text for an error code, as failed platform calls are quoted.
#include <cstdint>
#include <string>

namespace qv {

// Windows: the message table text in US English, else in the default language,
// at most 300 UTF-16 units, trailing line breaks removed; "winapi error #N"
// when the system has none. Elsewhere: the C library's text for errno N.
std::string sysErrorText(std::uint32_t code);

}  // namespace qv
