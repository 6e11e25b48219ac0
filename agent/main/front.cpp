/*
 * Front is the gate every request passes. The Host is lowercased and must equal one of the two
 * allowed host:port names, or the answer is 421 with nothing else set. Passing requests get the
 * CORS headers and an OPTIONS answer of 204. A path that cleanPath changes is redirected with 301.
 * Otherwise the path's segments are compared exactly with each route's, in the order the routes
 * were added, and an unmatched path gets a plain 404.
 */
#include "agent/main/front.hpp"

#include "agent/main/origin.hpp"
#include "agent/main/target.hpp"

namespace qv {

namespace {

// "/pair" is a single segment "pair".
bool isPairPath(std::string_view path) {
  auto segs = pathSegments(path);
  return segs && segs->size() == 1 && (*segs)[0] == "pair";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

void cors(Response& res, const Request& req) {
  std::string_view origin = req.header("Origin");
  // The origin is echoed back only when originOK accepts it and the path is not the pairing page.
  if (!origin.empty() && originOK(origin) && !isPairPath(req.path)) {
    res.set("Access-Control-Allow-Origin", origin);
    res.set("Vary", "Origin");
  }
  res.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.set("Access-Control-Allow-Headers", "Content-Type, X-QV-Key");
  res.set("Access-Control-Allow-Private-Network", "true");
  res.set("Access-Control-Max-Age", "600");
  res.set("Cache-Control", "no-store");
  res.set("X-Content-Type-Options", "nosniff");
}

Front::Front(int port) {
  hosts_.push_back("127.0.0.1:" + std::to_string(port));
  hosts_.push_back("localhost:" + std::to_string(port));
}

// The path must be one that pathSegments accepts, since its result is dereferenced unchecked.
void Front::route(std::string_view path, Route r) { routes_.push_back({*pathSegments(path), std::move(r)}); }

void Front::handle(Response& res, Request& req) const {
  std::string host = lower(req.host);
  bool allowed = false;
  // "LOCALHOST:8080" matches after lowercasing, but "localhost" without the port does not.
  for (const auto& h : hosts_) allowed = allowed || h == host;
  if (!allowed) {
    res.status = 421;
    return;
  }
  cors(res, req);
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  std::string clean = cleanPath(req.path);
  // The redirect keeps the query.
  if (req.path != "*" && clean != req.path) {
    if (!req.query.empty()) clean += "?" + req.query;
    res.set("Location", clean);
    res.status = 301;
    return;
  }
  if (auto segs = pathSegments(req.path)) {
    for (const auto& e : routes_) {
      if (e.segments == *segs) {
        e.run(res, req);
        // A route that set no status answers 200.
        if (res.status == 0) res.status = 200;
        return;
      }
    }
  }
  res.status = 404;
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.write("404 page not found\n");
}

}  // namespace qv
