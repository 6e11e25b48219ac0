#pragma once
// The job watch: follows a spooled job for up to 8 seconds and reports whether
// it printed, is still queued, or was deleted because the printer is in trouble.
#include <chrono>
#include <cstdint>
#include <functional>

#include "agent/win/result.hpp"
#include "agent/win/platform.hpp"

namespace qv {

// The monotonic clock and the sleep that the watch waits with.
struct Waiter {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static const Waiter& real();
};

// The job outcome: OK, Queued, Problem and Cancelled; never an error.
Result watchJob(Platform& p, Handle printer, std::uint32_t jobId, const Waiter& waiter = Waiter::real());

}  // namespace qv
