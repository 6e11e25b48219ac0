// A process that dies the way the service process could: it sets up the log
// in the directory given and arms the crash guards as the agent does, then
// aborts, lets an exception escape, or touches no memory.
// Usage: qv-crash-helper DIR abort|throw|segv
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "agent/main/crash.hpp"
#include "agent/main/log.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  qv::setupLog(argv[1]);
  qv::armCrashGuards();
  if (std::strcmp(argv[2], "abort") == 0) std::abort();
  if (std::strcmp(argv[2], "throw") == 0) {
    // On a thread of its own, as a connection's fault would be.
    std::thread([] { throw std::length_error("field value too large"); }).join();
  }
  if (std::strcmp(argv[2], "segv") == 0) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  return 0;
}
