/*
 * Polls a spooled job's level-1 status through GetJobW every 250 ms, for up to 8 seconds measured
 * on the Waiter's clock. A job that finishes or can no longer be read is reported as printed, and
 * a job still present at the deadline is reported as printed and Queued. When trouble bits are
 * seen twice, 1.2 s apart, the job is deleted and reported Cancelled with a problem word. Passing
 * a Waiter lets callers supply their own clock and sleep.
 */
#include "agent/win/watch.hpp"

#include <cstring>
#include <thread>

#include "agent/win/printers.hpp"

namespace qv {

namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 8s;
constexpr auto kPoll = 250ms;
constexpr auto kConfirm = 1200ms;
constexpr std::uint32_t kTrouble = JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT |
                                   JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION;
constexpr std::uint32_t kDone = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
constexpr std::uint32_t kBufferSize = 4096;

Result printed() {
  Result r;
  r.OK = true;
  return r;
}

}  // namespace

const Waiter& Waiter::real() {
  static const Waiter w{[] { return std::chrono::steady_clock::now(); },
                        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
  return w;
}

Result watchJob(Platform& p, Handle printer, std::uint32_t jobId, const Waiter& waiter) {
  auto deadline = waiter.now() + kWindow;
  // Aligned so that the jobInfo1 copied from it matches the spooler's pointer layout.
  alignas(8) unsigned char buf[kBufferSize];
  // Reads the job's status; false when the job cannot be read.
  auto read = [&](std::uint32_t& status) {
    std::uint32_t needed = 0;
    if (p.GetJobW(printer, jobId, 1, buf, kBufferSize, &needed).r == 0) return false;
    jobInfo1 job;
    std::memcpy(&job, buf, sizeof job);
    status = job.Status;
    return true;
  };
  for (;;) {
    if (!(waiter.now() < deadline)) {
      Result r = printed();
      r.Queued = true;
      return r;
    }
    std::uint32_t status = 0;
    // A job that can no longer be read is taken to have left the queue, so it counts as printed.
    if (!read(status)) return printed();  // gone
    if (status & kDone) return printed();
    if (!(status & kTrouble)) {
      waiter.sleep(kPoll);
      continue;
    }
    waiter.sleep(kConfirm);
    std::uint32_t again = 0;
    if (!read(again)) return printed();
    // The trouble cleared during the wait, so polling goes on; the deadline still counts.
    if (!(again & kTrouble)) continue;
    // The result of the deletion is not checked, and the outcome is reported as Cancelled either
    // way.
    p.SetJobW(printer, jobId, 0, nullptr, JOB_CONTROL_DELETE);
    std::string printerWord = printerProblem(p, printer);
    Result r;
    r.Cancelled = true;
    // The priority is paper, then offline, then the printer's own problem word, then "error".
    if (again & JOB_STATUS_PAPEROUT)
      r.Problem = "paper";
    else if (again & JOB_STATUS_OFFLINE)
      r.Problem = "offline";
    else if (!printerWord.empty())
      r.Problem = printerWord;
    else
      r.Problem = "error";
    return r;
  }
}

}  // namespace qv
