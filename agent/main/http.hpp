#pragma once
// The request and response as the routes see them, apart from the HTTP layer.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/main/ascii.hpp"
#include "agent/win/err.hpp"

namespace qv {

// A request body, handed over piece by piece as it arrives.
class Body {
public:
  virtual ~Body() = default;
  // The next piece; an empty view at the end of the body or on a failure (err set).
  virtual std::string_view next(Err& err) = 0;
};

struct Request {
  std::string method;  // as sent, letter case kept
  std::string target;  // the request target as sent
  std::string path;    // the path of the target, still percent-escaped
  std::string query;   // the query without its "?", still percent-escaped
  std::string host;    // the Host header, or the authority of an absolute target
  std::vector<std::pair<std::string, std::string>> headers;
  Body* body = nullptr;

  // The first value of a header (name without regard to case); "" when absent.
  std::string_view header(std::string_view name) const;
};

struct Response {
  int status = 0;  // 0 until set: 200
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Sets a header, replacing any value of the same name.
  void set(std::string_view name, std::string_view value);
  const std::string* get(std::string_view name) const;
  void write(std::string_view data) { body.append(data); }
};

}  // namespace qv
