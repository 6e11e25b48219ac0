#pragma once
// Keeping the service's memory at its idle level once requests are done.

namespace qv {

// Set once at start: large buffers go straight to the system and back.
void tuneMemory();
// Gives freed memory back to the system (when no request is running).
void trimMemory();

}  // namespace qv
