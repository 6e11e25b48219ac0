/*
 * Looks up headers by a linear scan, comparing names without regard to letter case. set removes
 * every header of the name and appends the new one, so it moves to the end. A pointer from get
 * lasts only until the headers change.
 */
#include "agent/main/http.hpp"

namespace qv {

std::string_view Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsNoCase(k, name)) return v;
  return {};
}

void Response::set(std::string_view name, std::string_view value) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (equalsNoCase(it->first, name))
      it = headers.erase(it);
    else
      ++it;
  }
  headers.emplace_back(std::string(name), std::string(value));
}

const std::string* Response::get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsNoCase(k, name)) return &v;
  return nullptr;
}

}  // namespace qv
