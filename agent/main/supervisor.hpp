#pragma once
// The supervisor: starts the service process, waits for its end and starts it
// again after a delay that grows while it keeps stopping quickly. Exit code 3
// (another agent holds the port) ends it.
#include <chrono>
#include <functional>
#include <string>

#include "agent/hide_windows/start_child.hpp"

namespace qv {

struct SupervisorDeps {
  std::function<ChildEnd()> runChild;  // start the service process and wait for its end
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::seconds)> sleep;
};

// Runs until the service process ends with exit code 3; returns the
// supervisor's exit code, 0.
int supervise(const SupervisorDeps& deps);

// The supervisor with the real process, clock and sleep.
int supervise();

// "<nil>", "exit status 1", "exit status 0x10000", "signal: killed", or the start failure.
std::string waitText(const ChildEnd& end);
// "2s" … "58s", "1m0s".
std::string durationText(std::chrono::seconds d);

}  // namespace qv
