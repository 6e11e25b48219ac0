/*
 * Serialises reply heads for the wire. The status line comes from the version's tens and units
 * digits and the reason phrase. The route's headers follow in order, then a Connection header only
 * where the version's default differs, and always Content-Length. refusal builds a whole
 * plain-text reply that closes the connection.
 */
#include "agent/main/http_reply.hpp"

namespace qv {

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    // Statuses outside this list still get a reason phrase, this placeholder.
    default: return "<unknown-status>";
  }
}

namespace {

std::string statusLine(int status, unsigned version) {
  std::string out = "HTTP/";
  // Version 11 gives "HTTP/1.1" and 10 gives "HTTP/1.0".
  out += std::to_string(version / 10);
  out += '.';
  out += std::to_string(version % 10);
  out += ' ';
  out += std::to_string(status);
  out += ' ';
  out += reasonPhrase(status);
  out += "\r\n";
  return out;
}

}  // namespace

std::string replyHead(int status, unsigned version, const std::vector<std::pair<std::string, std::string>>& headers,
                      std::size_t bodySize, bool keepAlive) {
  std::string out;
  // Reserves 4 bytes per header for ": " and CRLF, plus 64 for the status line and the lines after
  // the headers.
  std::size_t size = 64;
  for (const auto& [k, v] : headers) size += k.size() + v.size() + 4;
  out.reserve(size);
  out += statusLine(status, version);
  for (const auto& [k, v] : headers) {
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  // HTTP/1.0 closes by default and HTTP/1.1 keeps the connection by default, so only a departure
  // from that is written.
  if (version <= 10 && keepAlive) out += "Connection: keep-alive\r\n";
  if (version > 10 && !keepAlive) out += "Connection: close\r\n";
  out += "Content-Length: ";
  out += std::to_string(bodySize);
  out += "\r\n\r\n";
  return out;
}

std::string refusal(int status, unsigned version) {
  // For 431 the body is "431 Request Header Fields Too Large", 35 bytes.
  std::string body = std::to_string(status) + " " + std::string(reasonPhrase(status));
  std::string out = statusLine(status, version);
  out += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
  out += std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

}  // namespace qv
