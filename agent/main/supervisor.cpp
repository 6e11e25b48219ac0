/*
 * Restarts the agent's child process each time it ends, with a growing delay. supervise(deps)
 * times each run of deps.runChild with deps.now. It returns 0 only when the child started, was not
 * signaled and exited with kAnotherAgent. Otherwise it logs the end through waitText and
 * durationText and waits through deps.sleep. The parameterless supervise binds the real child, the
 * steady clock and the thread sleep.
 */
#include "agent/main/supervisor.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#include "agent/main/log.hpp"

namespace qv {

namespace {

constexpr std::uint32_t kAnotherAgent = 3;
constexpr auto kLongRun = std::chrono::seconds(60);
constexpr auto kStep = std::chrono::seconds(2);
constexpr auto kMaxDelay = std::chrono::seconds(60);

std::string signalName(int sig) {
#ifdef _WIN32
  return "signal " + std::to_string(sig);
#else
  const char* s = strsignal(sig);
  std::string name = s ? s : "signal " + std::to_string(sig);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = char(name[0] - 'A' + 'a');
  return name;
#endif
}

}  // namespace

std::string waitText(const ChildEnd& end) {
  if (!end.started) return end.startError;
  if (end.signaled) return "signal: " + signalName(end.signal);
  if (end.code == 0) return "<nil>";
  if (end.code < 65536) return "exit status " + std::to_string(end.code);
  static const char hex[] = "0123456789abcdef";
  std::string digits;
  // Builds the hex digits from the lowest nibble up, inserting each at the front: 65536 gives
  // "10000", so the text is "exit status 0x10000".
  for (std::uint32_t c = end.code; c; c >>= 4) digits.insert(digits.begin(), hex[c & 15]);
  return "exit status 0x" + digits;
}

std::string durationText(std::chrono::seconds d) {
  long long s = d.count();
  if (s < 60) return std::to_string(s) + "s";
  return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
}

int supervise(const SupervisorDeps& deps) {
  long long restarts = 0;
  for (;;) {
    auto start = deps.now();
    ChildEnd end = deps.runChild();
    if (end.started && !end.signaled && end.code == kAnotherAgent) {
      logPrint("another agent is already running - supervisor stops");
      return 0;
    }
    auto elapsed = deps.now() - start;
    // A run longer than kLongRun resets the count to 1; otherwise it grows. Counts 1, 2 and 3 give
    // 2s, 4s and 6s, and from 30 on the delay stays at 60s. Capping the count at 30 also bounds
    // the product.
    restarts = elapsed > kLongRun ? 1 : restarts + 1;
    auto delay = std::min<std::chrono::seconds>(kStep * std::min<long long>(restarts, 30), kMaxDelay);
    logPrint("agent stopped (" + waitText(end) + ") - starting again in " + durationText(delay));
    deps.sleep(delay);
  }
}

int supervise() {
  std::string exe = selfPath();
  SupervisorDeps deps;
  deps.runChild = [exe] { return runChild(exe); };
  deps.now = [] { return std::chrono::steady_clock::now(); };
  deps.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  return supervise(deps);
}

}  // namespace qv
