#pragma once
// The request target and the path rules of the route table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct Target {
  std::string path;       // percent-escaped, as sent
  std::string query;      // without "?"
  std::string authority;  // of an absolute-form target, else ""
  bool absolute = false;
};

// Splits a request target in origin form ("/p?q"), absolute form
// ("http://host/p?q") or "*". None when it is no valid target.
std::optional<Target> parseTarget(std::string_view target);

// The path's segments with their percent-escapes decoded; an escaped "/" stays
// inside its segment. None when an escape is malformed.
std::optional<std::vector<std::string>> pathSegments(std::string_view path);

// The cleaned path: no empty, "." or ".." segments, a trailing "/" kept.
std::string cleanPath(std::string_view path);

// Decodes the percent-escapes of a query value ("+" is a blank); none when malformed.
std::optional<std::string> unescapeQuery(std::string_view s);
// The first value of a query parameter ("" when absent).
std::string queryValue(std::string_view query, std::string_view name);

}  // namespace qv
