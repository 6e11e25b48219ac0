/*
 * Builds the /v1/hello JSON by hand, with members in name order. The key flag comes from keyOK,
 * and the OS and version strings are escaped through jsonString.
 */
#include "agent/main/hello.hpp"

#include "agent/main/json_out.hpp"
#include "agent/main/key.hpp"
#include "agent/main/version.hpp"

namespace qv {

void helloRoute(std::string_view agentKey, Response& res, const Request& req) {
  // Members sorted by name.
  std::string out = "{\"app\":\"quorvane-agent\",\"key\":";
  out += keyOK(agentKey, req) ? "true" : "false";
  out += ",\"os\":";
  jsonString(out, kOS);
  out += ",\"ver\":";
  jsonString(out, kVersion);
  out += '}';
  jsonOut(res, out);
}

}  // namespace qv
