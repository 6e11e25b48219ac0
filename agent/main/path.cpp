/*
 * Normalizes paths lexically, without touching the file system. cleanRest handles the elements
 * after any volume. cleanWindowsPath first splits off a drive letter or a \\server\share prefix
 * and converts its slashes. joinPath puts the platform separator between base and name before
 * cleaning the whole.
 */
#include "agent/main/path.hpp"

#include <vector>

namespace qv {

namespace {

// Cleans the part after any volume name: one separator between elements, no
// "." elements, ".." removing the element before it (and dropped at the root),
// no trailing separator.
std::string cleanRest(std::string_view p, char sep, bool bothSeparators) {
  auto isSep = [&](char c) { return c == sep || (bothSeparators && (c == '/' || c == '\\')); };
  bool rooted = !p.empty() && isSep(p[0]);
  std::vector<std::string_view> parts;
  // ".." beyond the start of a relative path is kept: "../a/../../b" gives "../../b".
  std::size_t leadingUps = 0;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && isSep(p[i])) ++i;
    std::size_t start = i;
    while (i < p.size() && !isSep(p[i])) ++i;
    std::string_view e = p.substr(start, i - start);
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.empty())
        parts.pop_back();
      else if (!rooted)
        ++leadingUps;
      continue;
    }
    parts.push_back(e);
  }
  std::string out;
  if (rooted) out += sep;
  for (std::size_t k = 0; k < leadingUps; ++k) {
    if (!out.empty() && out.back() != sep) out += sep;
    out += "..";
  }
  for (auto e : parts) {
    if (!out.empty() && out.back() != sep) out += sep;
    out.append(e);
  }
  // Nothing left, as from "a/..", gives ".".
  if (out.empty()) out = ".";
  return out;
}

}  // namespace

std::string cleanPosixPath(std::string_view p) { return cleanRest(p, '/', false); }

std::string cleanWindowsPath(std::string_view p) {
  std::string_view vol;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    vol = p.substr(0, 2);
  } else if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) {
    // \\server\share
    std::size_t i = 2;
    while (i < p.size() && p[i] != '\\' && p[i] != '/') ++i;
    // Steps over the separator between server and share, so the volume covers both names.
    if (i < p.size()) ++i;
    while (i < p.size() && p[i] != '\\' && p[i] != '/') ++i;
    vol = p.substr(0, i);
  }
  std::string rest = cleanRest(p.substr(vol.size()), '\\', true);
  std::string v(vol);
  for (char& c : v)
    if (c == '/') c = '\\';
  // A bare drive stays drive-relative: "C:" gives "C:.", while "C:\" keeps its root as "C:\".
  if (rest == "." && !vol.empty() && vol.size() == 2) return v + ".";
  // A share with nothing after it is returned as the prefix alone.
  if (rest == "." && !vol.empty()) return v;
  return v + rest;
}

std::string joinPath(std::string_view base, std::string_view name) {
#ifdef _WIN32
  // With no base, the name is cleaned alone, so no separator is put before it.
  if (base.empty()) return cleanWindowsPath(name);
  return cleanWindowsPath(std::string(base) + "\\" + std::string(name));
#else
  if (base.empty()) return cleanPosixPath(name);
  return cleanPosixPath(std::string(base) + "/" + std::string(name));
#endif
}

}  // namespace qv
