#pragma once
#include <string_view>

#include "agent/main/http.hpp"

namespace qv {

// /v1/hello: who answers, which version, and whether the presented key is right.
void helloRoute(std::string_view agentKey, Response& res, const Request& req);

}  // namespace qv
