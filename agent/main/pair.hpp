#pragma once
// The pairing page: shows the asking web origin and, on the user's click,
// posts the agent key to the opening window, addressed to that origin only.
#include <string_view>

#include "agent/main/http.hpp"

namespace qv {

void pairPage(std::string_view agentKey, Response& res, const Request& req);

}  // namespace qv
