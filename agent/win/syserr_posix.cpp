#include <cstring>

#include "agent/win/syserr.hpp"

namespace qv {

std::string sysErrorText(std::uint32_t code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* s = strerror_r(static_cast<int>(code), buf, sizeof buf);
  return s ? std::string(s) : "error #" + std::to_string(code);
}

}  // namespace qv
