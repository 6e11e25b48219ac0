/*
 * Decodes base64 with a 256-entry table that maps each byte to its 6-bit value or to one of three
 * sentinels. feed runs a fast loop over whole four-character quanta whenever no quantum is partly
 * filled. It hands anything else (line breaks, padding, bad bytes, a quantum split across pieces)
 * to slow, one character at a time. acc_, n_, pad_ and done_ carry the partial quantum across feed
 * calls, and finish checks that nothing is left half-read.
 */
#include "agent/main/base64.hpp"

#include <array>

namespace qv {

namespace {

// Each sentinel has the top two bits set, while alphabet values 0..63 never do, so one mask test
// in feed spots any byte outside the alphabet.
constexpr std::uint8_t kBad = 0xFF, kSkip = 0xFE, kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  t['\r'] = t['\n'] = kSkip;
  t['='] = kPad;
  return t;
}

constexpr auto kTable = makeTable();

}  // namespace

void Base64Decoder::slow(unsigned char c, char*& o) {
  std::uint8_t v = kTable[c];
  if (v == kSkip) return;
  // done_ makes any character after a padded quantum fail, line breaks excepted.
  if (v == kBad || done_) {
    failed_ = true;
    return;
  }
  if (v == kPad) {
    if (n_ + pad_ < 2) {  // "=" only in the last two places of a quantum
      failed_ = true;
      return;
    }
    ++pad_;
    if (n_ + pad_ == 4) {
      // Worked example, "QQ==": Q is 16, so acc_ = 16<<6 | 16 = 1040, and 1040>>4 = 65 gives one
      // byte. With three characters, acc_ holds 18 bits and the shifts by 10 and 2 yield two
      // bytes.
      if (n_ == 2) {
        *o++ = static_cast<char>(acc_ >> 4);
      } else {
        *o++ = static_cast<char>(acc_ >> 10);
        *o++ = static_cast<char>(acc_ >> 2);
      }
      n_ = pad_ = 0;
      acc_ = 0;
      done_ = true;
    }
    return;
  }
  // An alphabet character after "=" in the same quantum, as in "QQ=Q", fails.
  if (pad_ > 0) {
    failed_ = true;
    return;
  }
  acc_ = (acc_ << 6) | v;
  if (++n_ == 4) {
    *o++ = static_cast<char>(acc_ >> 16);
    *o++ = static_cast<char>(acc_ >> 8);
    *o++ = static_cast<char>(acc_);
    n_ = 0;
    acc_ = 0;
  }
}

void Base64Decoder::feed(std::string_view text) {
  if (failed_) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::size_t start = out_.size();
  // Room for the most this piece can give, so the loops write without checks.
  out_.resize(start + (text.size() + 3) / 4 * 3 + 3);
  char* o = out_.data() + start;
  while (p < end) {
    // The fast loop runs only on a quantum boundary; otherwise slow must first complete the
    // carried quantum.
    if (n_ == 0 && pad_ == 0 && !done_) {
      // Whole quanta of alphabet characters, four at a time.
      while (end - p >= 4) {
        std::uint32_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
        // A sentinel stops the fast loop, and slow takes that quantum character by character.
        if ((a | b | c | d) & 0xC0) break;
        std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
        o += 3;
        p += 4;
      }
      if (p == end) break;
    }
    // Anything else, a character at a time.
    slow(*p++, o);
    if (failed_) break;
  }
  // Trims the reserve to what was written; bytes emitted before a failure stay in out_.
  out_.resize(static_cast<std::size_t>(o - out_.data()));
}

bool decodeBase64(std::string_view text, std::string& out) {
  Base64Decoder d(out);
  d.feed(text);
  return d.finish();
}

}  // namespace qv
