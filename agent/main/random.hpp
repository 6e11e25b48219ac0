#pragma once
#include <cstddef>

#include "agent/win/err.hpp"

namespace qv {

// Fills buf from the operating system's cryptographic random source.
Err cryptoRandom(unsigned char* buf, std::size_t n);

}  // namespace qv
