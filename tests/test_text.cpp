/*
 * Checks the text helpers: UTF-8 to UTF-16 conversion through WStr and back, UTF-8 decoding, the
 * origin check, Windows and POSIX path cleaning, request-target parsing, path segments and query
 * values, the log line format, quoting, hex digits and case-insensitive compare. Most tests are
 * tables that print the input on failure.
 */
#include <gtest/gtest.h>

#include "agent/main/ascii.hpp"
#include "agent/main/log.hpp"
#include "agent/main/quote.hpp"
#include "agent/main/origin.hpp"
#include "agent/main/path.hpp"
#include "agent/main/target.hpp"
#include "agent/win/utf8.hpp"
#include "agent/win/wide.hpp"

// w yields NUL-terminated UTF-16 and u16 converts back. The round trip is exact even for unpaired
// surrogates written as three-byte sequences, which strict UTF-8 rejects.
TEST(Wide, ConvertsToUtf16AndBack) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"EPSON TM-T20", u"EPSON TM-T20"},
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\xf0\x9f\x96\xa8", u"\U0001F5A8"},
      {"\xf0\x90\x80\x80", u"\U00010000"},  // the first rune that needs a surrogate pair
      {"\xef\xbf\xbf", u"\uFFFF"},           // the last that does not
      {"\xed\xa0\x80", std::u16string(1, char16_t(0xD800))},  // unpaired surrogate, WTF-8
      {"\xed\xbf\xbf", std::u16string(1, char16_t(0xDFFF))},
  };
  for (const auto& c : cases) {
    qv::WStr s = qv::w(c.utf8);
    ASSERT_FALSE(s.null());
    EXPECT_EQ(s.str(), c.utf16);
    // The terminator sits right after the converted units.
    EXPECT_EQ(s.get()[c.utf16.size()], u'\0');
    EXPECT_EQ(qv::u16(s.get()), c.utf8);
  }
}

// Each invalid or cut-short sequence becomes one U+FFFD. An embedded NUL gives a null WStr whose
// get() is nullptr. u16 of a null pointer is empty, and it stops at the first NUL.
TEST(Wide, BadBytesBecomeReplacementAndNulGivesNull) {
  EXPECT_EQ(qv::w("a\xff" "b").str(), u"a\uFFFDb");
  EXPECT_EQ(qv::w("\xc3").str(), u"\uFFFD");
  EXPECT_TRUE(qv::w(std::string("a\0b", 3)).null());
  EXPECT_EQ(qv::w(std::string("a\0b", 3)).get(), nullptr);
  EXPECT_EQ(qv::u16(static_cast<const char16_t*>(nullptr)), "");
  const char16_t stop[] = u"ab\0cd";
  EXPECT_EQ(qv::u16(stop), "ab");
}

// decodeUtf8(text, pos, cp) returns the byte length of the sequence at pos, or 0 when it is
// invalid. The view ends before the string's memory does, so the decoder must respect the view's
// size and not read past it.
TEST(Utf8, ASequenceCutShortByTheEndOfTheTextIsInvalid) {
  // Each sequence stands whole in the text, then cut short by the text's end
  // while its bytes go on beyond it.
  for (std::string seq : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x96\xa8"}) {
    std::string text = "a" + seq;
    char32_t cp = 0;
    EXPECT_EQ(qv::decodeUtf8(text, 1, cp), seq.size()) << seq;
    for (std::size_t cut = 1; cut < seq.size(); ++cut)
      EXPECT_EQ(qv::decodeUtf8(std::string_view(text.data(), 1 + cut), 1, cp), 0u) << seq << " cut to " << cut;
  }
  // A byte that is no continuation byte, in each place after the first.
  for (std::string seq : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x96\xa8"}) {
    // Replacing any continuation byte with 'x' makes the sequence invalid.
    for (std::size_t at = 1; at < seq.size(); ++at) {
      std::string broken = seq;
      broken[at] = 'x';
      char32_t cp = 0;
      EXPECT_EQ(qv::decodeUtf8(broken, 0, cp), 0u) << seq << " broken at " << at;
    }
  }
}

// Only a lower-case http or https scheme is accepted, with a host of letters, digits, hyphens and
// dots or a bracketed IPv6 address, and an optional port. A path, a trailing slash, user info, an
// underscore, a percent escape, whitespace, "null" or an empty string fails.
TEST(Origin, MatchesSchemeHostAndPortOnly) {
  struct Case {
    std::string origin;
    bool ok;
  } cases[] = {
      {"https://shop.example.com", true},
      {"http://localhost:5173", true},
      {"http://[::1]:8080", true},
      {"https://A-B.c9", true},
      {"https://az.zz09", true},  // the ends of each range
      {"http://", false},
      {"https://shop.example.com/", false},
      {"https://shop.example.com/till", false},
      {"https://shop.example.com\n", false},
      {"https://user@shop.example.com", false},
      {"https://shop_1.example.com", false},
      {"https://shop%2Eexample.com", false},
      {"https://shop example.com", false},
      {"null", false},
      {"", false},
      {"HTTP://shop.example.com", false},
      {"ftp://shop.example.com", false},
      {" https://shop.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::originOK(c.origin), c.ok) << c.origin;
}

// Forward slashes become backslashes, and empty and "." segments and the trailing separator are
// dropped. ".." never climbs above a drive root or a UNC share. A character before the colon that
// is not a letter makes no drive, so "@:" is an ordinary segment that ".." removes, leaving "a".
TEST(Paths, CleanByWindowsRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\ProgramData\\Quorvane", "C:\\ProgramData\\Quorvane"},
      {"C:\\ProgramData\\\\.\\Quorvane\\", "C:\\ProgramData\\Quorvane"},
      {"C:/Users/x/../y/AppData", "C:\\Users\\y\\AppData"},
      {"C:\\..\\a", "C:\\a"},
      {"A:\\..\\a", "A:\\a"},  // the letters at the ends of both ranges are drives
      {"Z:\\..\\a", "Z:\\a"},
      {"a:\\..\\a", "a:\\a"},
      {"z:\\..\\a", "z:\\a"},
      {"@:\\..\\a", "a"},  // the characters next to them are not
      {"[:\\..\\a", "a"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"//server/share/a", "\\\\server\\share\\a"},
      {"rel\\.\\x", "rel\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::cleanWindowsPath(c.in), c.out) << c.in;
  EXPECT_EQ(qv::cleanPosixPath("/a//b/./c/../d/"), "/a/b/d");
  // A relative path keeps its leading "..", while ".." at the root is dropped.
  EXPECT_EQ(qv::cleanPosixPath("../../a/.."), "../..");  // leading steps up stay, each with its separator
  EXPECT_EQ(qv::cleanPosixPath("/../a"), "/a");
}

// The origin form splits path and query. The absolute form also yields the authority with its case
// kept, and an empty path becomes "/". "*" is accepted. Relative paths, bad or cut-short percent
// escapes, blanks, controls, DEL and fragments are rejected.
TEST(Target, SplitsTheForms) {
  auto t = qv::parseTarget("/v1/hello?x=1&y");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/v1/hello");
  EXPECT_EQ(t->query, "x=1&y");
  EXPECT_FALSE(t->absolute);
  t = qv::parseTarget("http://LOCALHOST:17890/pair?o=x");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->authority, "LOCALHOST:17890");
  EXPECT_EQ(t->path, "/pair");
  EXPECT_EQ(t->query, "o=x");
  t = qv::parseTarget("http://127.0.0.1:17890");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/");
  EXPECT_TRUE(qv::parseTarget("*"));
  EXPECT_FALSE(qv::parseTarget("v1/hello"));
  EXPECT_FALSE(qv::parseTarget("/v1/%zzhello"));
  EXPECT_FALSE(qv::parseTarget("/v1/hello%4"));
  for (const char* bad : {"/v1/hel lo", "/v1/hel\x01lo", "/v1/hel\x7flo", "/v1/hello#top"})
    EXPECT_FALSE(qv::parseTarget(bad)) << bad;  // blanks, controls, DEL and fragments
}

TEST(Target, PathSegmentsKeepAnEscapedSlash) {
  // Escapes are decoded after splitting, so %2F stays inside one segment. A trailing slash gives
  // an empty last segment.
  EXPECT_EQ(*qv::pathSegments("/v1/hello"), (std::vector<std::string>{"v1", "hello"}));
  EXPECT_EQ(*qv::pathSegments("/v1%2Fhello"), (std::vector<std::string>{"v1/hello"}));
  EXPECT_EQ(*qv::pathSegments("/v%31/hello/"), (std::vector<std::string>{"v1", "hello", ""}));
  EXPECT_EQ(*qv::pathSegments("/a+b%2B"), (std::vector<std::string>{"a+b+"}));  // a plus is no blank in a path
}

TEST(Target, CleanPath) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/v1/print", "/v1/print"}, {"/v1//print", "/v1/print"}, {"/v1/./print", "/v1/print"},
      {"/v1/x/../print", "/v1/print"}, {"/v1/print/", "/v1/print/"}, {"//", "/"},
      {"/..", "/"}, {"/", "/"}, {"/a/b/../", "/a/"},
  };
  // Unlike cleanPosixPath, cleanPath keeps a trailing slash, and ".." at the root stays at "/".
  for (const auto& c : cases) EXPECT_EQ(qv::cleanPath(c.in), c.out) << c.in;
}

TEST(Target, QueryValues) {
  // queryValue returns the decoded value of the first matching key.
  EXPECT_EQ(qv::queryValue("o=https%3A%2F%2Fshop.example&l=ar", "o"), "https://shop.example");
  EXPECT_EQ(qv::queryValue("o=a&o=b", "o"), "a");
  EXPECT_EQ(qv::queryValue("l=ar", "o"), "");
  // A key with no "=" still counts as the first match, so its empty value wins over the later
  // "o=b".
  EXPECT_EQ(qv::queryValue("o&o=b", "o"), "");  // the first has no value
  // In a query value, a plus and %20 both become a blank.
  EXPECT_EQ(qv::queryValue("o=a+b%20c", "o"), "a b c");
  // A pair whose escape fails to decode is skipped, and the search goes on to the next one.
  EXPECT_EQ(qv::queryValue("o=%zz&o=ok", "o"), "ok");
}

TEST(Log, LineFormat) {
  // Each field is zero-padded as yyyy/mm/dd hh:mm:ss and followed by one space. A newline is added
  // only when the message lacks one, so "ends\n" gains no second newline.
  EXPECT_EQ(qv::logLine(2025, 3, 7, 9, 5, 1, "another agent is already running - supervisor stops"),
            "2025/03/07 09:05:01 another agent is already running - supervisor stops\n");
  EXPECT_EQ(qv::logLine(2025, 12, 31, 23, 59, 59, "ends\n"), "2025/12/31 23:59:59 ends\n");
  EXPECT_EQ(qv::logLine(2025, 1, 1, 0, 0, 0, ""), "2025/01/01 00:00:00 \n");
}

TEST(Log, QuoteEscapesLikePercentQ) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"EPSON", "\"EPSON\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {std::string("nul\0", 4), "\"nul\\x00\""},
      {"\x7f", "\"\\x7f\""},
      {"bad\xff", "\"bad\\xff\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xe2\x80\x8f", "\"\\u200f\""},                                      // the last format character of its block
      {"\xe2\x81\x9f", "\"\\u205f\""},  // the ends of the next block, and two single ones
      {"\xe2\x81\xaf", "\"\\u206f\""},
      {"\xe3\x80\x80", "\"\\u3000\""},
      {"\xef\xbb\xbf", "\"\\ufeff\""},
      {"\xf0\x8f\xbf\xbf", "\"\\xf0\\x8f\\xbf\\xbf\""},              // U+FFFF written overlong in four bytes
      {"\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},                      // U+10000, the first four-byte rune
      {"\xf0\x9d\x85\xb2", "\"\xf0\x9d\x85\xb2\""},                      // U+1D172, a note just before the controls
      {"\xf0\x9d\x85\xb3", "\"\\U0001d173\""},                            // U+1D173, the first musical format control
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},                            // U+E0001, a language tag
      {"\xf4\x8f\xbf\xbd", "\"\\U0010fffd\""},                            // U+10FFFD, the last private use rune
  };
  for (const auto& c : cases) EXPECT_EQ(qv::quote(c.in), c.out) << c.in;
}

TEST(Text, HexValueOfDigitsAndLettersOnly) {
  // Each range's ends, and the characters next to them.
  const std::pair<char, int> cases[] = {{'0', 0},   {'9', 9},   {'a', 10},  {'f', 15}, {'A', 10}, {'F', 15},
                                        {'/', -1},  {':', -1},  {'`', -1},  {'g', -1}, {'@', -1}, {'G', -1}};
  // Digits and both letter cases map to 0 to 15; the neighbours of each range give -1.
  for (const auto& [c, v] : cases) EXPECT_EQ(qv::hexValue(c), v) << c;
}

TEST(Text, EqualsNoCaseFoldsAsciiLettersOnly) {
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"X-QV-Key", "x-qv-key", true}, {"Zz", "zZ", true},  {"Aa", "aA", true},  {"@", "`", false},
      {"[", "{", false},              {"key", "keys", false}, {"", "", true},
  };
  // Only A-Z and a-z fold. '@' and '`', like '[' and '{', differ by the same bit as letter case
  // and still compare unequal. Strings of different lengths are never equal.
  for (const auto& c : cases) EXPECT_EQ(qv::equalsNoCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}
