/*
 * Fills a buffer from getrandom.
 */
#include <cerrno>
#include <sys/random.h>

#include "agent/main/random.hpp"
#include "agent/win/syserr.hpp"

namespace qv {

Err cryptoRandom(unsigned char* buf, std::size_t n) {
  std::size_t off = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so it is called until all n are
  // filled; an interruption simply retries.
  while (off < n) {
    ssize_t got = getrandom(buf + off, n - off, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err("getrandom: " + sysErrorText(static_cast<std::uint32_t>(errno)));
    }
    off += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace qv
