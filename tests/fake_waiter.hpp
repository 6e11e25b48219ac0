#pragma once
// A clock that only moves when the code under test sleeps.
#include <chrono>
#include <vector>

#include "agent/win/watch.hpp"

struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;
  qv::Waiter waiter{[this] { return now; },
                    [this](std::chrono::milliseconds d) {
                      sleeps.push_back(d);
                      now += d;
                    }};
};
