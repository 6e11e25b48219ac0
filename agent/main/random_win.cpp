/*
 * Fills a buffer from the system-preferred generator with no algorithm handle opened; a nonzero
 * status is reported by its number.
 */
#include <windows.h>
#include <bcrypt.h>

#include "agent/main/random.hpp"

namespace qv {

Err cryptoRandom(unsigned char* buf, std::size_t n) {
  NTSTATUS st = BCryptGenRandom(nullptr, buf, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0) return Err("BCryptGenRandom: status " + std::to_string(static_cast<long>(st)));
  return {};
}

}  // namespace qv
