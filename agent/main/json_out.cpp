/*
 * Builds JSON reply bodies. jsonString writes a string literal: it copies runs that need no
 * escaping in one append and escapes only the bytes that need it. toJson puts a Result's members
 * in a fixed order and leaves out the empty or false ones. jsonOut sets the content type, uses 200
 * when no status was set, and writes the body followed by a line feed. keyReply uses both for the
 * 401 reply.
 */
#include "agent/main/json_out.hpp"

#include "agent/win/utf8.hpp"

namespace qv {

void jsonString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  // plain marks where the pending unescaped run starts, and flush appends s[plain, upTo) before
  // each escape so the output keeps the input's order.
  std::size_t plain = 0;  // start of the run not yet copied
  auto flush = [&](std::size_t upTo) { out.append(s.substr(plain, upTo - plain)); };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      char32_t cp;
      std::size_t n = decodeUtf8(s, i, cp);
      if (n != 0 && cp != 0x2028 && cp != 0x2029) {
        i += n;
        continue;
      }
      flush(i);
      if (n == 0) {
        out += "\\ufffd";
        i += 1;
      } else {
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        i += n;
      }
      plain = i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    ++i;
    plain = i;
  }
  flush(s.size());
  out += '"';
}

std::string toJson(const Result& r) {
  std::string out = r.OK ? "{\"ok\":true" : "{\"ok\":false";
  if (r.Queued) out += ",\"queued\":true";
  if (!r.Problem.empty()) {
    out += ",\"problem\":";
    jsonString(out, r.Problem);
  }
  if (r.Cancelled) out += ",\"cancelled\":true";
  if (!r.Error.empty()) {
    out += ",\"error\":";
    jsonString(out, r.Error);
  }
  out += '}';
  return out;
}

void jsonOut(Response& res, std::string_view json) {
  res.set("Content-Type", "application/json; charset=utf-8");
  // A status of 0 means no status was set. A status set before this call, such as 401 from
  // keyReply, is kept.
  if (res.status == 0) res.status = 200;
  res.write(json);
  res.write("\n");
}

void jsonOut(Response& res, const Result& r) { jsonOut(res, toJson(r)); }

void keyReply(Response& res) {
  res.status = 401;
  Result r;
  r.Error = "key";
  jsonOut(res, r);
}

}  // namespace qv
