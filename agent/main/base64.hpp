#pragma once
// Base64 of the standard alphabet with "=" padding required. Carriage returns
// and line feeds are skipped anywhere; any other character outside the
// alphabet, missing padding or text after the padding fails. The text may
// arrive in pieces.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class Base64Decoder {
public:
  // Decoded bytes are appended to out.
  explicit Base64Decoder(std::string& out) : out_(out) {}
  void feed(std::string_view text);
  // Whether the whole text was valid base64.
  bool finish() const { return !failed_ && n_ == 0 && pad_ == 0; }

private:
  void slow(unsigned char c, char*& o);

  std::string& out_;
  std::uint32_t acc_ = 0;
  int n_ = 0;    // characters of the current quantum
  int pad_ = 0;  // "=" seen in the current quantum
  bool done_ = false;  // a padded quantum ended the data
  bool failed_ = false;
};

// Decodes a whole text; false when it is not valid.
bool decodeBase64(std::string_view text, std::string& out);

}  // namespace qv
