/*
 * Checks qv::decodeBase64 and the streaming qv::Base64Decoder against one table of texts. Padding
 * must be complete and CR and LF are skipped wherever they fall, even between the two padding
 * characters. Any other character fails the whole decode, as do an incomplete last group, data
 * after the padding and the URL-safe alphabet. The second test round-trips a long, line-wrapped
 * text.
 */
#include <gtest/gtest.h>

#include "agent/main/base64.hpp"
#include "test_util.hpp"

TEST(Base64, DecodesOnlyPaddedStandardText) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"TWFu", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TQ==", true, "M"},
      {"AAEC/+8=", true, std::string("\x00\x01\x02\xff\xef", 5)},
      {"TW\r\nFu\n", true, "Man"},
      {"\n\n", true, ""},
      {"TQ=\r\n=", true, "M"},
      {"T\nW\nE\n=\n", true, "Ma"},
      {"TWE", false, ""},
      {"TQ", false, ""},
      {"TQ=", false, ""},
      {"T===", false, ""},
      {"====", false, ""},
      {"TQ==TWFu", false, ""},
      {"TQ==\nx", false, ""},
      {"TQ==\n", true, "M"},
      {"TW-u", false, ""},
      {"TW_u", false, ""},
      {"TW u", false, ""},
      {"TWFu\t", false, ""},
      {"TQ=a", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    bool ok = qv::decodeBase64(c.text, out);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
    // The same text in pieces split at every place.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      std::string pieces;
      // A cut can fall inside a four-character group or between two padding characters, so the
      // decoder must carry its partial state across feed calls; empty first or second pieces are
      // included, and finish must give the same verdict as the one-shot decode.
      qv::Base64Decoder d(pieces);
      d.feed(c.text.substr(0, cut));
      d.feed(c.text.substr(cut));
      EXPECT_EQ(d.finish(), c.ok) << c.text << " cut at " << cut;
      if (c.ok) {
        EXPECT_EQ(pieces, c.bytes);
      }
    }
  }
}

TEST(Base64, LongTextWithLineBreaks) {
  std::string bytes;
  // 100000 bytes leave one byte over (100000 = 3 × 33333 + 1), so the last group of the standard
  // encoding is a padded one.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 31 + i / 7);
  // Lines of 76 characters, as mail and many tools wrap base64.
  std::string plain = base64Encode(bytes), text;
  for (std::size_t i = 0; i < plain.size(); i += 76) text += plain.substr(i, 76) + "\r\n";
  std::string out;
  ASSERT_TRUE(qv::decodeBase64(text, out));
  EXPECT_EQ(out, bytes);
}
