/*
 * Accepts only an http or https prefix followed by at least one host-and-port character.
 */
#include "agent/main/origin.hpp"

namespace qv {

bool originOK(std::string_view o) {
  std::string_view rest;
  if (o.starts_with("http://"))
    rest = o.substr(7);
  else if (o.starts_with("https://"))
    rest = o.substr(8);
  else
    return false;
  if (rest.empty()) return false;
  for (char c : rest) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '[' || c == ']' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace qv
