#pragma once
// Small helpers shared by the tests (and the benchmarks).
#include <cstdint>
#include <cstdio>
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

// The process's peak resident memory in KiB (Linux), reset first when asked;
// -1 where it cannot be read.
inline std::int64_t peakMemoryKb(bool reset) {
#ifdef __linux__
  if (reset) {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
  }
  std::int64_t kb = -1;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %lld", reinterpret_cast<long long*>(&kb)) == 1) break;
    std::fclose(f);
  }
  return kb;
#else
  (void)reset;
  return -1;
#endif
}
