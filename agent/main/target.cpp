/*
 * Parses HTTP request targets and the pieces of their paths and queries. parseTarget rejects
 * control bytes, blanks, DEL and '#'. It splits an absolute http(s) URL into authority and rest,
 * then splits path from query. It accepts the target only if pathSegments can decode every escape
 * in the path. cleanPath and queryValue work on the parts it returns, and unescape is the shared
 * percent decoder, with '+' read as a blank only for queries.
 */
#include "agent/main/target.hpp"
#include "agent/main/ascii.hpp"

namespace qv {

namespace {

std::optional<std::string> unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' needs two more characters, so "ab%4" and a trailing "%" give none; a negative
      // hexValue marks a non-hex digit.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Only s is folded to lower case, so prefix must be given in lower case.
bool startsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Target> parseTarget(std::string_view t) {
  Target out;
  if (t == "*") {
    out.path = "*";
    return out;
  }
  for (char c : t)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '#') return std::nullopt;
  if (startsNoCase(t, "http://") || startsNoCase(t, "https://")) {
    std::size_t start = t.find("//") + 2;
    std::size_t end = t.find_first_of("/?", start);
    if (end == std::string_view::npos) end = t.size();
    out.authority = std::string(t.substr(start, end - start));
    out.absolute = true;
    t = t.substr(end);
    if (t.empty() || t[0] == '?') out.path = "/";
  } else if (t.empty() || t[0] != '/') {
    return std::nullopt;
  }
  std::size_t q = t.find('?');
  if (q == std::string_view::npos) {
    if (!t.empty()) out.path = std::string(t);
  } else {
    if (q > 0) out.path = std::string(t.substr(0, q));
    out.query = std::string(t.substr(q + 1));
  }
  if (!pathSegments(out.path)) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> pathSegments(std::string_view path) {
  std::vector<std::string> segs;
  // A path that does not start with '/' gives no segments rather than none; "/" gives one empty
  // segment, and "/a/" gives "a" and "".
  if (path.empty() || path[0] != '/') return segs;
  std::size_t i = 1;
  for (;;) {
    std::size_t end = path.find('/', i);
    std::string_view raw = path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    auto seg = unescape(raw, false);
    if (!seg) return std::nullopt;
    segs.push_back(std::move(*seg));
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return segs;
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t start = i;
    while (i < p.size() && p[i] != '/') ++i;
    std::string_view e = p.substr(start, i - start);
    // Runs of '/' and "." segments drop out, and ".." removes the previous part but never climbs
    // above the root: "/a/./b/../c/" becomes "/a/c/" and "/../x" becomes "/x".
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(e);
  }
  std::string out;
  for (auto e : parts) {
    out += '/';
    out.append(e);
  }
  if (out.empty()) return "/";
  if (p.back() == '/') out += '/';
  return out;
}

std::optional<std::string> unescapeQuery(std::string_view s) { return unescape(s, true); }

std::string queryValue(std::string_view query, std::string_view name) {
  std::size_t i = 0;
  while (i <= query.size()) {
    std::size_t end = query.find_first_of("&", i);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(i, end - i);
    i = end + 1;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto key = unescapeQuery(pair.substr(0, eq));
    if (!key || *key != name) continue;
    // A bare name without '=' yields "", the same as an absent one. A malformed value is skipped,
    // so a later pair of the same name can still match.
    if (eq == std::string_view::npos) return {};
    auto value = unescapeQuery(pair.substr(eq + 1));
    if (!value) continue;
    return *value;
  }
  return {};
}

}  // namespace qv
