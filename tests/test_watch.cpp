/*
 * Tests drive watchJob against an in-memory spooler that replays a script of job statuses, one per
 * read, with a fake clock supplying every wait. The watch helper opens the printer, starts a
 * document to get the job id, then runs the watcher and returns its JSON result, the spooler calls
 * it made and the fake time it used. The tests check the outcome for each script, the poll cadence
 * and deadline, and the order of calls once trouble is confirmed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/main/json_out.hpp"
#include "agent/win/raw.hpp"
#include "support/spooler_memory.hpp"
#include "fake_waiter.hpp"

using namespace std::chrono_literals;
using namespace qv;

namespace {

// A script entry that makes the job read as missing; an empty script reads as missing from the
// first read.
constexpr std::int64_t kGone = MemorySpooler::kGone;

struct Watched {
  std::string json;
  std::vector<std::string> calls;  // after the open
  std::chrono::milliseconds took;
};

// printerStatus sets the printer's own status bits, which decide the problem word when a job is
// blocked without a word of its own.
Watched watch(std::vector<std::int64_t> script, std::uint32_t printerStatus = 0) {
  MemorySpooler sp;
  MemorySpooler::PrinterSetup p;
  p.name = "TM-T20";
  p.status = printerStatus;
  sp.addPrinter(p);
  sp.scriptJobs(std::move(script));
  Handle h = 0;
  EXPECT_FALSE(openPrinter(sp, "TM-T20", h));
  docInfo1 doc{u"d", nullptr, u"RAW"};
  auto id = static_cast<std::uint32_t>(sp.StartDocPrinterW(h, 1, &doc).r);
  // Cleared after the open and StartDocPrinterW, so calls holds only the watcher's traffic.
  sp.clearCalls();
  FakeTime t;
  Result r = watchJob(sp, h, id, t.waiter);
  // Measured from a default steady_clock time point, taken as the fake clock's start.
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(t.now - std::chrono::steady_clock::time_point{});
  return {toJson(r), sp.calls(), took};
}

}  // namespace

TEST(JobWatch, Outcomes) {
  const std::int64_t spooling = JOB_STATUS_SPOOLING, printing = JOB_STATUS_PRINTING;
  struct Case {
    const char* what;
    std::vector<std::int64_t> script;
    std::uint32_t printerStatus;
    std::string json;
  } cases[] = {
      {"gone at the first read", {}, 0, "{\"ok\":true}"},
      {"gone later", {spooling, printing, kGone}, 0, "{\"ok\":true}"},
      {"printed", {spooling, JOB_STATUS_PRINTED}, 0, "{\"ok\":true}"},
      {"complete", {JOB_STATUS_COMPLETE}, 0, "{\"ok\":true}"},
      {"queued for the whole window", {spooling}, 0, "{\"ok\":true,\"queued\":true}"},
      {"paused only: no trouble", {JOB_STATUS_PAUSED}, 0, "{\"ok\":true,\"queued\":true}"},
      {"paper out that clears", {JOB_STATUS_PAPEROUT, printing, JOB_STATUS_PRINTED}, 0, "{\"ok\":true}"},
      {"printed with an error bit", {JOB_STATUS_PRINTED | JOB_STATUS_ERROR}, 0, "{\"ok\":true}"},
      {"paper out and offline twice", {JOB_STATUS_PAPEROUT | JOB_STATUS_OFFLINE}, 0,
       "{\"ok\":false,\"problem\":\"paper\",\"cancelled\":true}"},
      {"offline twice", {JOB_STATUS_OFFLINE | JOB_STATUS_ERROR}, 0,
       "{\"ok\":false,\"problem\":\"offline\",\"cancelled\":true}"},
      {"blocked on a jammed printer", {JOB_STATUS_BLOCKED_DEVQ}, PRINTER_STATUS_PAPER_JAM,
       "{\"ok\":false,\"problem\":\"jam\",\"cancelled\":true}"},
      {"blocked on a printer without a word", {JOB_STATUS_BLOCKED_DEVQ}, PRINTER_STATUS_NO_TONER,
       "{\"ok\":false,\"problem\":\"error\",\"cancelled\":true}"},
      {"trouble, then gone at the confirming read", {JOB_STATUS_ERROR, kGone}, 0, "{\"ok\":true}"},
      {"trouble, then a done bit at the confirming read", {JOB_STATUS_ERROR, JOB_STATUS_PRINTED}, 0, "{\"ok\":true}"},
  };
  // The case name labels any failing comparison.
  for (const auto& c : cases) EXPECT_EQ(watch(c.script, c.printerStatus).json, c.json) << c.what;
}

TEST(JobWatch, PollsEvery250msUntilTheDeadline) {
  Watched w = watch({JOB_STATUS_SPOOLING});
  // Reads at 0, 250, …, 7750 ms: 32 reads, then the deadline.
  EXPECT_EQ(w.took, 8000ms);
  // 8000 ms at one read per 250 ms gives 32 reads.
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "GetJobW(h1, 1, 1, 4096)"), 32);
}

TEST(JobWatch, ConfirmsTroubleThenDeletesAndAsksThePrinter) {
  Watched w = watch({JOB_STATUS_BLOCKED_DEVQ}, PRINTER_STATUS_PAPER_JAM);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"GetJobW(h1, 1, 1, 4096)", "GetJobW(h1, 1, 1, 4096)",
                                               "SetJobW(h1, 1, 0, null, 5)", "GetPrinterW(h1, 2, 0)",
                                               "GetPrinterW(h1, 2, 154)"}));
  // Trouble at the 0 ms read and the confirming read 1.2 s later; the delete and both printer
  // reads add no wait.
  EXPECT_EQ(w.took, 1200ms);
  // The printer is read even when the job's own bits choose the word.
  Watched paper = watch({JOB_STATUS_PAPEROUT});
  // Five calls, as in the jam case, even though the paper-out bit alone gives the word.
  EXPECT_EQ(paper.calls.size(), 5u);
}

TEST(JobWatch, TroubleThatClearsGoesOnAtOnce) {
  // Trouble at the read of 7.75 s: the confirming read comes 1.2 s later,
  // past the deadline, which is tested only at the top of the loop.
  std::vector<std::int64_t> script(31, JOB_STATUS_SPOOLING);
  script.push_back(JOB_STATUS_PAPEROUT);
  script.push_back(JOB_STATUS_SPOOLING);
  // 31 spooling reads cover 0 to 7500 ms, paper-out comes at 7750 ms, and the confirming read at
  // 8950 ms finds spooling again, so nothing is cancelled.
  Watched w = watch(script);
  EXPECT_EQ(w.json, "{\"ok\":true,\"queued\":true}");
  EXPECT_EQ(w.took, 7750ms + 1200ms);
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "SetJobW(h1, 1, 0, null, 5)"), 0);
}
