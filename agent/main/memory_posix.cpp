#include <malloc.h>

#include "agent/main/memory.hpp"

namespace qv {

void tuneMemory() {
  // glibc raises its mmap threshold after each large free, so that later large
  // buffers (a decoded print body) would stay in the heap after use. A fixed
  // threshold keeps every large buffer mapped on its own and returned on free;
  // few arenas keep per-thread heaps from holding freed memory.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
}

void trimMemory() { malloc_trim(0); }

}  // namespace qv
