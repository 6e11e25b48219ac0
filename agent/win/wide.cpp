/*
 * Converts between UTF-8 and the UTF-16 that platform calls take. w accepts encoded surrogates, so
 * an unpaired surrogate that u16 wrote in its 3-byte form converts back to the same unit.
 */
#include "agent/win/wide.hpp"

#include "agent/win/utf8.hpp"

namespace qv {

WStr w(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Any NUL byte makes the whole result a null WStr.
    if (s[i] == '\0') return WStr();
    char32_t cp = 0;
    std::size_t n = decodeUtf8(s, i, cp, true);
    if (n == 0) {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    i += n;
    // For example, U+1F600 becomes 0xF600 after the subtraction, which gives the pair D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return WStr(std::move(out));
}

std::string u16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, u);  // an unpaired surrogate keeps its 3-byte form
  }
  return out;
}

std::string u16(const char16_t* p) {
  // A null pointer gives "", which is how an absent record string is read.
  if (!p) return {};
  return u16(std::u16string_view(p));
}

}  // namespace qv
