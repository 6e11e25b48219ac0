#pragma once
// Small helpers shared by the tests (and the benchmarks).
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/main/log.hpp"

// Standard base64 with padding.
inline std::string base64Encode(std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? a[v & 63] : '=';
  }
  return out;
}

// Collects the log's entries while it lives.
class LogCapture {
public:
  LogCapture() {
    qv::setLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> l(m_);
      text_ += line;
    });
  }
  ~LogCapture() { qv::setLogSink({}); }
  std::string text() {
    std::lock_guard<std::mutex> l(m_);
    return text_;
  }

private:
  std::mutex m_;
  std::string text_;
};
