#pragma once
// The reply head as it goes on the wire: status line, the route's headers in
// their order, then Connection and Content-Length. Any header length is fine.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// The reason phrase of each status the agent sends ("OK", "Moved Permanently", ...).
std::string_view reasonPhrase(int status);

// version: 10 for HTTP/1.0, 11 for HTTP/1.1. keepAlive adds "Connection: keep-alive" to an HTTP/1.0
// reply; its absence adds "Connection: close" to an HTTP/1.1 one. Every
// reply carries Content-Length, a 204 too ("0").
std::string replyHead(int status, unsigned version, const std::vector<std::pair<std::string, std::string>>& headers,
                      std::size_t bodySize, bool keepAlive);

// A reply of the HTTP layer itself, before any route: plain text "NNN Reason",
// closing the connection.
std::string refusal(int status, unsigned version);

}  // namespace qv
