/*
 * Exercises the /pair page, which takes the origin in query parameter o and the language in l.
 * Every request goes through makeRequest and roundTrip to a TestAgent on its own port. escapeQuery
 * percent-encodes the test values so that spaces, slashes and percent signs reach the server
 * exactly as the case wrote them. The tests check the refusals, the language and direction, the
 * security headers, the escaping of the key into the script, and the full page layout.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "http_client.hpp"
#include "test_agent.hpp"

namespace {

// Letters, digits and - . _ ~ pass through unchanged. Every other byte becomes %XX in upper-case
// hex, so ':' (0x3A) becomes "%3A" and a space becomes "%20". Multibyte UTF-8 is encoded one byte
// at a time.
std::string escapeQuery(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble is written first, then the low one.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// query carries its own leading '?', and each line in headers must end in "\r\n".
HttpReply pair(int port, const std::string& query, const std::string& method = "GET",
               const std::string& headers = "") {
  return roundTrip(port, makeRequest(method, "/pair" + query, port, headers));
}

}  // namespace

TEST(PairPage, RefusesAnythingButAnOrigin) {
  TestAgent agent;
  for (std::string o : {"", "https://shop.example/", "https://shop.example/till", "https://shop example",
                        "https://shop_1.example", "https://shop%2Eexample", "null", "ftp://shop.example"}) {
    auto r = pair(agent.port(), "?o=" + escapeQuery(o) + "&l=en");
    EXPECT_EQ(r.status, 400) << o;
    EXPECT_TRUE(r.body.empty()) << o;
    EXPECT_FALSE(r.has("Content-Type")) << o;
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
  }
  // A request with no query at all, and a POST with no o, are refused the same way.
  EXPECT_EQ(pair(agent.port(), "").status, 400);
  EXPECT_EQ(pair(agent.port(), "?l=en", "POST").status, 400);
}

// l is matched exactly and in lower case only: "AR" and the unknown "de" fall back to en/ltr.
// allow holds the button label expected for each language.
TEST(PairPage, LanguageAndDirection) {
  TestAgent agent;
  struct Case {
    std::string l, lang, dir, allow;
  } cases[] = {
      {"", "en", "ltr", "Allow"},
      {"en", "en", "ltr", "Allow"},
      {"ar", "ar", "rtl", "\xd8\xb3\xd9\x85\xd8\xa7\xd8\xad"},
      {"ur", "ur", "rtl", "\xd8\xa7\xd8\xac\xd8\xa7\xd8\xb2\xd8\xaa \xd8\xaf\xdb\x8c\xda\xba"},
      {"bn", "bn", "ltr", "\xe0\xa6\x85\xe0\xa6\xa8\xe0\xa7\x81\xe0\xa6\xae\xe0\xa6\xa4\xe0\xa6\xbf \xe0\xa6\xa6\xe0\xa6\xbf\xe0\xa6\xa8"},
      {"AR", "en", "ltr", "Allow"},
      {"de", "en", "ltr", "Allow"},
  };
  for (const auto& c : cases) {
    auto r = pair(agent.port(), "?o=https%3A%2F%2Fshop.example&l=" + c.l);
    EXPECT_EQ(r.status, 200) << c.l;
    EXPECT_NE(r.body.find("<html lang=\"" + c.lang + "\" dir=\"" + c.dir + "\">"), std::string::npos) << c.l;
    EXPECT_NE(r.body.find("<button id=\"a\" class=\"p\">" + c.allow + "</button>"), std::string::npos) << c.l;
  }
}

TEST(PairPage, HeadersKeyAndOrigin) {
  // The key ends in "</script>", so the test can check that it cannot end the script element
  // early.
  const std::string key = "0123456789abcdef0123456789abcd</script>";
  TestAgent agent(key);
  // The Origin header names a different site than the query's origin, so the reply must not depend
  // on it.
  std::string get = pair(agent.port(), "?o=http://[::1]:8080&l=en", "GET", "Origin: https://shop.example\r\n").body;
  // GET, POST and PUT all get the same page, and the page has no CORS headers.
  for (const char* method : {"GET", "POST", "PUT"}) {
    auto r = pair(agent.port(), "?o=http://[::1]:8080&l=en", method, "Origin: https://shop.example\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, get) << method;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.header("Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; frame-ancestors 'none'");
    EXPECT_FALSE(r.has("Access-Control-Allow-Origin"));
    EXPECT_FALSE(r.has("Vary"));
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
  // A bracketed IPv6 literal with a port is accepted as an origin.
  EXPECT_NE(get.find("<div class=\"o\">http://[::1]:8080</div>"), std::string::npos);
  EXPECT_NE(get.find("const O = \"http://[::1]:8080\", K = \"0123456789abcdef0123456789abcd\\u003c/script\\u003e\";"),
            std::string::npos);
  EXPECT_EQ(get.find("</script>\";"), std::string::npos);
  EXPECT_NE(get.find("ver: \"1.0.0\""), std::string::npos);
  EXPECT_NE(get.find("<h1>\xF0\x9F\x96\xA8 Quorvane printing</h1>"), std::string::npos);
  EXPECT_NE(get.find("<div id=\"d\" hidden>Done. You can close this window.</div>"), std::string::npos);
}

// Text between the pieces, such as the style rules and the middle of the script, is not checked.
// Only the order and the absence of anything after the last piece are.
TEST(PairPage, EveryValueInItsPlace) {
  // The thirteen values, in their order of appearance, each in its element.
  TestAgent agent;
  std::string body = pair(agent.port(), "?o=https%3A%2F%2Fshop.example&l=en").body;
  const std::string pieces[] = {
      "<!doctype html>\n<html lang=\"en\" dir=\"ltr\">\n<head>\n<meta charset=\"utf-8\">\n",
      "<title>Quorvane printing</title>\n<style>\n",
      "</style>\n</head>\n<body>\n<div class=\"c\">\n<h1>\xF0\x9F\x96\xA8 Quorvane printing</h1>\n"
      "<div>Allow this Quorvane address to print on the printers of this computer?</div>\n"
      "<div class=\"o\">https://shop.example</div>\n"
      "<div class=\"w\">Only allow the address of your own Quorvane shop.</div>\n"
      "<div class=\"b\"><button id=\"a\" class=\"p\">Allow</button><button id=\"x\">Cancel</button></div>\n"
      "<div id=\"d\" hidden>Done. You can close this window.</div>\n</div>\n"
      "<script>\nconst O = \"https://shop.example\", K = \"" + kTestKey + "\";\n",
      "window.opener.postMessage({qvAgentKey: K, ver: \"1.0.0\"}, O); } catch (err) {}\n",
      "</script>\n</body>\n</html>\n",
  };
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    // Each search starts after the end of the previous match, so a piece that appears only earlier
    // in the page counts as out of order.
    std::size_t found = body.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
    at = found + piece.size();
  }
  // The last piece must end the body exactly.
  EXPECT_EQ(at, body.size());
}
