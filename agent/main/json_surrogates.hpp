#pragma once
// Rewrites each lone surrogate escape of JSON text ("\ud800" with no low half
// after it, or "\udc00" with no high half before it) as "\ufffd", as it
// streams by, so that the parser reads U+FFFD where it would refuse the text.
// Well-formed pairs and everything else pass unchanged; the rewrite keeps the
// length, so positions in the text stay the same.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

class SurrogateMender {
public:
  // The text given so far, mended up to where an escape may still be
  // completed by later text; that tail is kept for the next call. With
  // more = false the whole rest comes out.
  std::string_view mend(std::string_view piece, bool more);
  // Bytes kept back for the next call.
  std::size_t held() const { return held_; }

private:
  bool inString_ = false;
  std::string buf_;
  std::size_t held_ = 0;
};

}  // namespace qv
