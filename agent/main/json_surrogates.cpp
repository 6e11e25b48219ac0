#include "agent/main/json_surrogates.hpp"

#include <cstring>

#include "agent/main/ascii.hpp"

namespace qv {

namespace {

// The code unit of "\uXXXX" at s[at] (the backslash), or -1 when the text
// there is no such escape; -2 when the text ends before it could tell.
long unitAt(std::string_view s, std::size_t at) {
  for (std::size_t i = 0; i < 6; ++i) {
    if (at + i >= s.size()) return -2;
    char c = s[at + i];
    if (i == 0 ? c != '\\' : i == 1 ? c != 'u' : hexValue(c) < 0) return -1;
  }
  long v = 0;
  for (std::size_t i = 2; i < 6; ++i) v = v * 16 + hexValue(s[at + i]);
  return v;
}

bool isHigh(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string_view SurrogateMender::mend(std::string_view piece, bool more) {
  // What was held back comes first; the earlier output is done with.
  buf_.erase(0, buf_.size() - held_);
  buf_.append(piece);
  std::string& s = buf_;
  const char* d = s.data();
  std::size_t i = 0;
  std::size_t stop = s.size();
  while (i < s.size()) {
    if (!inString_) {
      const void* q = std::memchr(d + i, '"', s.size() - i);
      if (!q) break;
      inString_ = true;
      i = static_cast<std::size_t>(static_cast<const char*>(q) - d) + 1;
      continue;
    }
    // Long strings (base64) hold neither: skip to the next quote or backslash.
    const void* q = std::memchr(d + i, '"', s.size() - i);
    std::size_t end = q ? static_cast<std::size_t>(static_cast<const char*>(q) - d) : s.size();
    const void* b = std::memchr(d + i, '\\', end - i);
    if (!b) {
      if (q) inString_ = false;
      i = end + (q ? 1 : 0);
      continue;
    }
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(b) - d);  // the backslash
    long u = unitAt(s, at);
    long next = isHigh(u) ? unitAt(s, at + 6) : -1;
    if (more && (u == -2 || next == -2)) {
      stop = at;  // wait for the rest of the escape, read again from its backslash
      break;
    }
    if (u < 0) {  // another escape, or a malformed one: the parser judges it
      i = at + 2;
      continue;
    }
    if (isHigh(u) && isLow(next)) {  // a pair: both pass
      i = at + 12;
      continue;
    }
    if (isHigh(u) || isLow(u)) s.replace(at + 2, 4, "fffd");
    i = at + 6;
  }
  held_ = s.size() - stop;
  return std::string_view(s).substr(0, stop);
}

}  // namespace qv
