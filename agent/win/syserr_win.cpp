/*
 * Looks the code up in the system message table, first in US English (0x409) and then with
 * language 0, and trims trailing line breaks.
 */
#include <windows.h>

#include "agent/win/syserr.hpp"
#include "agent/win/wide.hpp"

namespace qv {

std::string sysErrorText(std::uint32_t code) {
  wchar_t buf[300];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, code, 0x409, buf, 300, nullptr);
  // Language 0 lets the system choose its default language.
  if (n == 0) n = FormatMessageW(flags, nullptr, code, 0, buf, 300, nullptr);
  if (n == 0) return "winapi error #" + std::to_string(code);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;
  return u16(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
}

}  // namespace qv
