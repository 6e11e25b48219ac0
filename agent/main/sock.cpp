#include "agent/main/sock.hpp"

namespace qv {

bool sockSendAll(Sock s, const char* data, std::size_t size, SockClock::time_point deadline) {
  while (size > 0) {
    long n = sockSend(s, data, size);
    if (n < 0) return false;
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
