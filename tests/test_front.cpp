/*
 * Drives the service's front handler directly, with no sockets, through one MemorySpooler and one
 * Service on port 17890 that every test here shares. The tests cover the Host gate, which refuses
 * with 421 and no headers at all; the CORS headers and when the Origin is echoed; routing by exact
 * path, with a redirect to the clean form of an unclean path and 204 for preflights; and the hello
 * reply, which reports whether X-QV-Key matches the key.
 */
#include <gtest/gtest.h>

#include "agent/main/service.hpp"
#include "agent/main/target.hpp"
#include "support/spooler_memory.hpp"

namespace {

// The key the shared Service is built with; hello compares X-QV-Key against it.
const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef";
// Headers expected on each routed reply, whatever the Origin.
const char* fixedHeaders[] = {"Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
                              "Access-Control-Allow-Private-Network", "Access-Control-Max-Age", "Cache-Control",
                              "X-Content-Type-Options"};

// Builds a Request from its parts, splitting the target into path and query with parseTarget, and
// passes it to the front; a reply left with status 0 is counted as 200, so tests see the status it
// would go out with.
qv::Response handle(const std::string& method, const std::string& target, const std::string& host,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  // Function-local statics: the spooler and Service are built on the first call and reused by
  // every later call in every test.
  static qv::MemorySpooler spooler;
  static qv::Service service(17890, key, spooler);
  qv::Request req;
  req.method = method;
  req.target = target;
  auto t = qv::parseTarget(target);
  EXPECT_TRUE(t) << target;
  req.path = t->path;
  req.query = t->query;
  req.host = host;
  req.headers = std::move(headers);
  qv::Response res;
  service.front.handle(res, req);
  if (res.status == 0) res.status = 200;
  return res;
}

}  // namespace

TEST(HostGate, AnswersOnlyTheLoopbackNamesWithThePort) {
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:17890", 200}, {"localhost:17890", 200}, {"LOCALHOST:17890", 200},
      {"localhost", 421},       {"127.0.0.1:80", 421},    {"[::1]:17890", 421},
      {"", 421},                {"evil.example:17890", 421}, {"127.0.0.1.nip.io:17890", 421},
      {"localhost.:17890", 421},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "OPTIONS"}) {
      auto res = handle(method, "/v1/hello", c.host, {{"Origin", "https://shop.example"}});
      // A preflight that passes the gate gets 204 and a GET 200; a refused host gets 421 for both
      // methods.
      int want = c.status == 200 && std::string(method) == "OPTIONS" ? 204 : c.status;
      EXPECT_EQ(res.status, want) << c.host << " " << method;
      if (c.status == 421) {
        // A refusal carries no headers, not even the CORS ones, and no body.
        EXPECT_TRUE(res.headers.empty()) << c.host;
        EXPECT_TRUE(res.body.empty());
      }
    }
  }
}

TEST(Cors, SetsTheOriginOnlyForAMatchingOriginOutsideThePairingPage) {
  struct Case {
    std::string target;
    std::string origin;
    bool allowed;
  } cases[] = {
      {"/v1/hello", "https://shop.example:8443", true},
      {"/v1/hello", "http://[::1]:3000", true},
      {"/v1/hello", "", false},
      {"/v1/hello", "null", false},
      {"/v1/hello", "https://shop.example/", false},
      {"/pair?o=https://shop.example", "https://shop.example", false},
      {"/p%61ir", "https://shop.example", false},
      {"/nowhere", "https://shop.example", true},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    // An empty origin in a case means no Origin header at all, not an empty value.
    if (!c.origin.empty()) h.emplace_back("Origin", c.origin);
    auto res = handle("GET", c.target, "127.0.0.1:17890", h);
    EXPECT_EQ(res.get("Access-Control-Allow-Origin") != nullptr, c.allowed) << c.target << " " << c.origin;
    EXPECT_EQ(res.get("Vary") != nullptr, c.allowed);
    if (c.allowed) {
      EXPECT_EQ(*res.get("Access-Control-Allow-Origin"), c.origin);
      EXPECT_EQ(*res.get("Vary"), "Origin");
    }
    // The fixed headers go out whether or not the origin was allowed.
    for (const char* name : fixedHeaders) EXPECT_TRUE(res.get(name)) << name;
  }
  auto res = handle("GET", "/v1/hello", "127.0.0.1:17890");
  EXPECT_EQ(*res.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(*res.get("Access-Control-Allow-Headers"), "Content-Type, X-QV-Key");
  EXPECT_EQ(*res.get("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(*res.get("Access-Control-Max-Age"), "600");
  EXPECT_EQ(*res.get("Cache-Control"), "no-store");
  EXPECT_EQ(*res.get("X-Content-Type-Options"), "nosniff");
  // Credentials are never allowed, with or without an Origin.
  EXPECT_FALSE(res.get("Access-Control-Allow-Credentials"));
}

// Paths are matched after percent-decoding, but an escaped slash does not act as a separator, so
// /v1%2Fhello is 404, and case and a trailing slash both count. Any method reaches a route, but
// only the exact uppercase OPTIONS is a preflight, answered 204 for any path, even *. Empty, . or
// .. segments bring a 301 to the cleaned path with the query kept; /x/../v1/hello/ keeps its
// trailing slash, so the redirect's target then gets 404.
TEST(Routes, ExactPathsCleanFormAndPreflight) {
  struct Case {
    std::string method, target;
    int status;
    std::string location;
  } cases[] = {
      {"GET", "/v1/hello", 200, ""},
      {"POST", "/v1/hello?x=1", 200, ""},
      {"BREW", "/v1/hello", 200, ""},
      {"GET", "/v1/%68ello", 200, ""},
      {"GET", "/v1%2Fhello", 404, ""},
      {"GET", "/v1/hello/", 404, ""},
      {"GET", "/V1/hello", 404, ""},
      {"GET", "/v1/print/", 404, ""},
      {"GET", "/", 404, ""},
      {"OPTIONS", "/v1/hello", 204, ""},
      {"OPTIONS", "/nowhere", 204, ""},
      {"OPTIONS", "*", 204, ""},
      {"options", "/nowhere", 404, ""},
      {"GET", "/v1//print", 301, "/v1/print"},
      {"GET", "/v1/./hello?a=b", 301, "/v1/hello?a=b"},
      {"GET", "/x/../v1/hello/", 301, "/v1/hello/"},
  };
  for (const auto& c : cases) {
    auto res = handle(c.method, c.target, "localhost:17890");
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    if (!c.location.empty()) {
      EXPECT_EQ(res.get("Location") ? *res.get("Location") : "", c.location);
    }
    if (c.status == 404) {
      // Unrouted paths get a fixed plain-text body.
      EXPECT_EQ(res.body, "404 page not found\n");
      EXPECT_EQ(*res.get("Content-Type"), "text/plain; charset=utf-8");
    }
    if (c.status == 204) {
      EXPECT_TRUE(res.body.empty());
    }
    EXPECT_TRUE(res.get("Cache-Control")) << "CORS headers on every routed reply";
  }
}

// Hello answers every method with the same JSON body; key is true only for the exact key, and a
// value one character longer reads false, so a key that merely starts with the right one does not
// pass.
TEST(Hello, ReportsWhetherTheKeyIsRight) {
  for (const char* method : {"GET", "POST", "PUT"}) {
    auto res = handle(method, "/v1/hello", "127.0.0.1:17890");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, std::string("{\"app\":\"quorvane-agent\",\"key\":false,\"os\":\"") +
                            (QV_IS_WINDOWS ? "windows" : "linux") + "\",\"ver\":\"1.0.0\"}\n");
    EXPECT_EQ(*res.get("Content-Type"), "application/json; charset=utf-8");
  }
  auto right = handle("GET", "/v1/hello", "127.0.0.1:17890", {{"X-QV-Key", key}});
  EXPECT_NE(right.body.find("\"key\":true"), std::string::npos);
  auto longer = handle("GET", "/v1/hello", "127.0.0.1:17890", {{"X-QV-Key", key + "0"}});
  EXPECT_NE(longer.body.find("\"key\":false"), std::string::npos);
}
