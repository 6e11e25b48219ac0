#pragma once
// Executing a print request, one at a time in the whole process.
#include "agent/main/http.hpp"
#include "agent/main/print_req.hpp"
#include "agent/win/result.hpp"
#include "agent/win/platform.hpp"
#include "agent/win/watch.hpp"

namespace qv {

// Normalises the request, takes the print lock, decodes and prints the
// content and turns the job outcome or the error into the reply's Result.
Result doPrint(Platform& p, printReq& req, const Waiter& waiter = Waiter::real());

// /v1/print: POST only, with the key; the body is a print request.
void printRoute(Platform& p, std::string_view agentKey, Response& res, Request& req,
                const Waiter& waiter = Waiter::real());

}  // namespace qv
