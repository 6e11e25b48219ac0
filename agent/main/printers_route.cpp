/*
 * Serves the printer list as JSON. After the key check, it asks listPrinters for the printers and
 * writes each one's name, driver, port, job count, problem and default flag into an array beside
 * "ok":true.
 */
#include "agent/main/printers_route.hpp"

#include "agent/main/json_out.hpp"
#include "agent/main/key.hpp"
#include "agent/win/printers.hpp"

namespace qv {

void printersRoute(Platform& p, std::string_view agentKey, Response& res, const Request& req) {
  if (!keyOK(agentKey, req)) {
    keyReply(res);
    return;
  }
  std::vector<Printer> list;
  // A true result from listPrinters is its error, answered with the failed code.
  if (listPrinters(p, list)) {
    Result r;
    r.Error = "failed";
    jsonOut(res, r);
    return;
  }
  std::string out = "{\"ok\":true,\"printers\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Printer& pr = list[i];
    if (i) out += ',';
    out += "{\"name\":";
    jsonString(out, pr.Name);
    out += ",\"driver\":";
    jsonString(out, pr.Driver);
    out += ",\"port\":";
    jsonString(out, pr.Port);
    out += ",\"jobs\":" + std::to_string(pr.Jobs);
    out += ",\"problem\":";
    jsonString(out, pr.Problem);
    out += pr.Default ? ",\"default\":true}" : ",\"default\":false}";
  }
  out += "]}";
  jsonOut(res, out);
}

}  // namespace qv
