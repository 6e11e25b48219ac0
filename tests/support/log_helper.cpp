// A process that sets up the log as the agent does, writes one line, and
// either ends or holds the log open until it is killed.
// Usage: qv-log-helper DIR MESSAGE [hold]
#include <chrono>
#include <thread>

#include "agent/main/log.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  qv::setupLog(argv[1]);
  qv::logPrint(argv[2]);
  if (argc > 3)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
