#include "agent/main/sock.hpp"

namespace qv {

int sockMsUntil(SockClock::time_point deadline) {
  // Rounding up keeps a poll from ending before the deadline: 0.3 ms left gives 1. The cap keeps
  // the value within int.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SockClock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

bool sockSendAll(Sock s, const char* data, std::size_t size, SockClock::time_point deadline) {
  while (size > 0) {
    long n = sockSend(s, data, size);
    if (n < 0) return false;
    // A full send buffer is waited out until the socket is writable or the deadline passes.
    if (n == 0) {
      if (!sockWait(s, true, deadline)) return false;
      continue;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace qv
