#include "agent/main/http.hpp"

namespace qv {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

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
