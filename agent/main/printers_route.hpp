#pragma once
#include <string_view>

#include "agent/main/http.hpp"
#include "agent/win/platform.hpp"

namespace qv {

// /v1/printers: the printers with driver, port, queued jobs, problem word and
// default flag. Needs the key; asks the spooler afresh every time.
void printersRoute(Platform& p, std::string_view agentKey, Response& res, const Request& req);

}  // namespace qv
