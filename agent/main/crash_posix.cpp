#include <csignal>

#include "agent/main/crash.hpp"

namespace qv {

namespace {

extern "C" void onAbort(int) { dieFatally("abort"); }

}  // namespace

// Other fatal signals end the process by the signal, which the supervisor
// reports and answers with a restart.
void armPlatformGuards() { std::signal(SIGABRT, onAbort); }

}  // namespace qv
