#pragma once
// Strings that cross to the spooler and GDI are NUL-terminated UTF-16.
// Our strings are UTF-8; unpaired surrogates travel in their generalized
// UTF-8 form (WTF-8) both ways.
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A NUL-terminated UTF-16 buffer, or none when the text held a NUL character.
class WStr {
public:
  WStr() = default;
  explicit WStr(std::u16string s) : s_(std::move(s)) {}
  // The pointer handed to the platform: null when the text could not be converted.
  const char16_t* get() const { return s_ ? s_->c_str() : nullptr; }
  bool null() const { return !s_; }
  const std::u16string& str() const { return *s_; }

private:
  std::optional<std::u16string> s_;
};

// UTF-8 (WTF-8) to UTF-16; bytes that are not valid become U+FFFD. A NUL inside gives a null WStr.
WStr w(std::string_view s);
// UTF-16 units up to the first NUL into UTF-8 (WTF-8); a null pointer gives "".
std::string u16(const char16_t* p);
// The same for a counted sequence of units.
std::string u16(std::u16string_view s);

}  // namespace qv
