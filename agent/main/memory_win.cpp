#include "agent/main/memory.hpp"

namespace qv {

// The Windows heap maps large blocks on their own and returns them on free.
void tuneMemory() {}
void trimMemory() {}

}  // namespace qv
