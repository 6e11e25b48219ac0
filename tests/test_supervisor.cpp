/*
 * Checks the supervise restart loop with an injected clock, sleep and child runner. Each scripted
 * run and each sleep moves a fake clock forward, so back-off delays are checked without real
 * waiting. Log lines are captured through setLogSink. The file also checks the texts from waitText
 * and durationText, and runChild on a program that cannot start.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "agent/main/log.hpp"
#include "agent/main/supervisor.hpp"
#include "agent/hide_windows/start_child.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A child that started and ended with the given exit code.
qv::ChildEnd exitCode(std::uint32_t code) {
  qv::ChildEnd e;
  e.started = true;
  e.code = code;
  return e;
}

// A scripted service process: each run takes its time and ends its way.
struct ChildRun {
  std::chrono::seconds lasts;
  qv::ChildEnd end;
};

struct Outcome {
  int exit = -1;
  std::vector<std::string> lines;  // log messages, without date and time
  std::vector<std::chrono::seconds> sleeps;
};

// runChild throws once the script is used up, so a script without a final exit code 3 makes the
// test fail instead of looping.
Outcome superviseScript(std::deque<ChildRun> runs) {
  Outcome out;
  std::mutex m;
  qv::setLogSink([&](std::string_view line) {
    std::lock_guard<std::mutex> l(m);
    // Drops the 20-character "YYYY/MM/DD HH:MM:SS " prefix and the trailing newline that logLine
    // adds.
    out.lines.emplace_back(line.substr(20, line.size() - 21));
  });
  Clock::time_point now{};
  qv::SupervisorDeps deps;
  deps.now = [&] { return now; };
  deps.sleep = [&](std::chrono::seconds d) {
    out.sleeps.push_back(d);
    now += d;
  };
  deps.runChild = [&] {
    if (runs.empty()) throw std::runtime_error("script ran out");
    ChildRun r = runs.front();
    runs.pop_front();
    now += r.lasts;
    return r.end;
  };
  out.exit = qv::supervise(deps);
  // Resets the sink, because the lambda refers to out and m, which end with this function.
  qv::setLogSink({});
  return out;
}

}  // namespace

// Each quick stop adds 2 s to the delay: 2, 4, 6, 8, 10. Exit code 3 ends supervision with exit 0,
// with no sleep and one log line.
TEST(Supervisor, BacksOffOnQuickStopsAndStopsOnExitCode3) {
  std::deque<ChildRun> runs;
  for (int i = 0; i < 5; ++i) runs.push_back({1s, exitCode(1)});
  runs.push_back({0s, exitCode(3)});
  Outcome o = superviseScript(runs);
  EXPECT_EQ(o.exit, 0);
  EXPECT_EQ(o.sleeps, (std::vector<std::chrono::seconds>{2s, 4s, 6s, 8s, 10s}));
  ASSERT_EQ(o.lines.size(), 6u);
  EXPECT_EQ(o.lines[0], "agent stopped (exit status 1) - starting again in 2s");
  EXPECT_EQ(o.lines[4], "agent stopped (exit status 1) - starting again in 10s");
  EXPECT_EQ(o.lines[5], "another agent is already running - supervisor stops");
}

TEST(Supervisor, ALongRunResetsTheCounter) {
  // 60 s or less counts as quick; the delay of the next stop starts again at 2 s after a longer run.
  Outcome o = superviseScript({{1s, exitCode(1)},
                               {60s, exitCode(1)},
                               {61s, exitCode(1)},
                               {0s, exitCode(1)},
                               {0s, exitCode(3)}});
  // The 1 s and 60 s runs are quick, giving 2 and 4. The 61 s run resets the count, giving 2, and
  // the next 0 s run gives 4.
  EXPECT_EQ(o.sleeps, (std::vector<std::chrono::seconds>{2s, 4s, 2s, 4s}));
}

TEST(Supervisor, DelayStopsGrowingAtOneMinute) {
  std::deque<ChildRun> runs;
  for (int i = 0; i < 33; ++i) runs.push_back({0s, exitCode(2)});
  runs.push_back({0s, exitCode(3)});
  Outcome o = superviseScript(runs);
  ASSERT_EQ(o.sleeps.size(), 33u);
  // The 29th stop waits 58 s, the 30th reaches the 60 s cap, and all later stops stay there.
  EXPECT_EQ(o.sleeps[28], 58s);
  EXPECT_EQ(o.sleeps[29], 60s);
  EXPECT_EQ(o.sleeps[32], 60s);
  EXPECT_EQ(o.lines[28], "agent stopped (exit status 2) - starting again in 58s");
  EXPECT_EQ(o.lines[29], "agent stopped (exit status 2) - starting again in 1m0s");
}

// Exit 0 and a failed start both restart, and they share one counter (2 s, then 4 s). A failed
// start logs its start error instead of an exit status.
TEST(Supervisor, ExitCodeZeroAndStartFailuresAreRestarted) {
  qv::ChildEnd failed;
  failed.startError = "the system cannot find the file specified";
  Outcome o = superviseScript({{0s, exitCode(0)}, {0s, failed}, {0s, exitCode(3)}});
  ASSERT_EQ(o.lines.size(), 3u);
  EXPECT_EQ(o.lines[0], "agent stopped (<nil>) - starting again in 2s");
  EXPECT_EQ(o.lines[1], "agent stopped (the system cannot find the file specified) - starting again in 4s");
}

TEST(Supervisor, WaitTexts) {
  // The lambda is only used off Windows, hence maybe_unused.
  [[maybe_unused]] auto bySignal = [](int sig) {
    qv::ChildEnd end;
    end.started = true;
    end.signaled = true;
    end.signal = sig;
    return end;
  };
  struct Case {
    qv::ChildEnd end;
    std::string text;
  } cases[] = {
      {exitCode(0), "<nil>"},
      {exitCode(1), "exit status 1"},
      {exitCode(65535), "exit status 65535"},
      {exitCode(65536), "exit status 0x10000"},
      {exitCode(0xC0000005u), "exit status 0xc0000005"},
#ifndef _WIN32
      {bySignal(9), "signal: killed"},
      {bySignal(6), "signal: aborted"},  // the first letter of the system's name in lower case, A too
      {bySignal(11), "signal: segmentation fault"},
#endif
  };
  // Exit 0 reads "<nil>". Codes up to 65535 are decimal and larger ones hex, so 65536 shows as
  // 0x10000.
  for (const auto& c : cases) EXPECT_EQ(qv::waitText(c.end), c.text);
  EXPECT_EQ(qv::durationText(2s), "2s");
  EXPECT_EQ(qv::durationText(58s), "58s");
  EXPECT_EQ(qv::durationText(59s), "59s");
  EXPECT_EQ(qv::durationText(60s), "1m0s");
}

TEST(Supervisor, AProgramThatCannotStartSaysWhy) {
#ifdef _WIN32
  qv::ChildEnd end = qv::runChild("C:\\no such directory\\quorvane-agent.exe");
  EXPECT_FALSE(end.started);
  EXPECT_NE(end.startError, "");  // the system's message
#else
  const std::string exe = "/no such directory/quorvane-agent";
  qv::ChildEnd end = qv::runChild(exe);
  EXPECT_FALSE(end.started);
  // Off Windows, the text is "fork/exec ", the path, then the system's message.
  EXPECT_EQ(end.startError, "fork/exec " + exe + ": No such file or directory");
#endif
}
