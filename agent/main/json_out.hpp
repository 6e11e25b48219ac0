#pragma once
// JSON replies: compact, one line feed at the end, record members in field
// order, map members sorted, "<", ">" and "&" escaped, bad UTF-8 as \ufffd.
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/main/http.hpp"
#include "agent/win/result.hpp"

namespace qv {

// Appends s as a JSON string literal, quotes included.
void jsonString(std::string& out, std::string_view s);
// A Result as JSON text (no line feed).
std::string toJson(const Result& r);

// Writes a JSON value (already encoded) as the reply body, with the JSON content type.
void jsonOut(Response& res, std::string_view json);
void jsonOut(Response& res, const Result& r);

// The reply to a request without the right agent key: 401, {"ok":false,"error":"key"}.
void keyReply(Response& res);

}  // namespace qv
