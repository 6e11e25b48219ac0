#pragma once
// Starting a detached thread with a small stack (a connection's thread).
#include <functional>

namespace qv {

// Runs body on a new detached thread; false when no thread could be made.
bool startThread(std::function<void()> body);

}  // namespace qv
