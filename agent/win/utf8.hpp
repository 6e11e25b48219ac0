#pragma once
// Strict UTF-8 decoding: one code point at a time, surrogates and overlong
// forms refused, so each byte of a bad sequence counts as one bad byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Decodes the code point at s[i]; returns its length, or 0 when the byte at i
// starts no valid sequence. With surrogates, encoded surrogates (ED A0..BF xx)
// are taken as code points too: the generalized form (WTF-8).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp, bool surrogates = false);

// Appends the code point in its (generalized) UTF-8 form.
void appendUtf8(std::string& out, char32_t cp);

// s with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string fixUtf8(std::string_view s);

}  // namespace qv
