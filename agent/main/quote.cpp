/*
 * Quotes text for log lines. quote walks the string one UTF-8 sequence at a time and copies
 * printable characters unchanged. It writes every other character as a backslash escape sized to
 * its value, and printable decides which characters count as printable.
 */
#include "agent/main/quote.hpp"

#include "agent/win/utf8.hpp"

namespace qv {

namespace {

// Runes that a quoted name shows as escapes: controls, format characters,
// separators other than the plain space, the byte-order mark and private use.
bool printable(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == 0xAD) return false;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return false;
  if ((c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  if (c >= 0x1D173 && c <= 0x1D17A) return false;  // musical format controls
  if (c >= 0xE0000 && c <= 0xE007F) return false;  // tags
  if (c >= 0xF0000) return false;                  // the private use planes
  return true;
}

}  // namespace

std::string quote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = decodeUtf8(s, i, cp);
    // A byte that starts no valid sequence is shown alone, for example 0xFF as \xff, and the scan
    // moves on by one byte.
    if (n == 0) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(cp)) {
          // The input's own bytes are copied, not a re-encoding of cp.
          out.append(s.substr(i, n));
        } else if (cp < 0x80) {
          out += "\\x";
          out += hex[cp >> 4];
          out += hex[cp & 15];
        } else if (cp < 0x10000) {
          out += "\\u";
          for (int k = 12; k >= 0; k -= 4) out += hex[(cp >> k) & 15];
        } else {
          out += "\\U";
          for (int k = 28; k >= 0; k -= 4) out += hex[(cp >> k) & 15];
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace qv
