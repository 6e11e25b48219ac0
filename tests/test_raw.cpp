/*
 * Checks raw printing through printRaw. It opens the printer and reads its state, refuses a
 * printer that is paused or offline, and wraps the data in one document and one page. The data is
 * written in chunks, and the job is read back before the handle is closed. Printed gathers the
 * result, the error, the spooler's call log and the bytes of document 1. Each test can then check
 * the call order and the data that reached the spooler. Each error path still ends the page and
 * document it started and closes the handle.
 */
#include <gtest/gtest.h>

#include "agent/main/json_out.hpp"
#include "agent/win/raw.hpp"
#include "support/spooler_memory.hpp"
#include "fake_waiter.hpp"

using namespace qv;

namespace {

// Gathers the outcome of one printRaw call.
struct Printed {
  Result result;
  Err err;
  std::vector<std::string> calls;
  std::string data;
};

// Builds a spooler with one printer named "TM", with the given status.
MemorySpooler spoolerWith(std::uint32_t status = 0) {
  MemorySpooler::PrinterSetup p;
  p.name = "TM";
  p.status = status;
  return MemorySpooler({p});
}

// Each call uses a fresh FakeTime. It reads document 1, so each test needs its own spooler to find
// its own document there.
Printed print(MemorySpooler& sp, std::string_view data, std::int64_t copies = 1, std::string printerName = "TM",
              std::string doc = "Receipt") {
  FakeTime t;
  auto [r, e] = printRaw(sp, printerName, doc, data, copies, t.waiter);
  return {r, e, sp.calls(), sp.document(1)};
}

// rfind with position 0 is a prefix test, so only WritePrinter calls are kept.
std::vector<std::string> writes(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.rfind("WritePrinter", 0) == 0) out.push_back(c);
  return out;
}

// i*7 alone repeats every 256 bytes. Adding i/251 breaks that period, so a chunk written at a
// wrong offset changes the data compared.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

}  // namespace

TEST(OpenPrinter, FailureIsTheNotFoundError) {
  MemorySpooler sp = spoolerWith();
  Handle h = 0;
  Err e = openPrinter(sp, "Nope", h);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.is(notFound()));
  EXPECT_EQ(e.text(), "not_found: The printer name is invalid.");
  // is() compares identity, so an Err built from the same text does not match notFound().
  EXPECT_FALSE(Err("not_found").is(notFound())) << "recognised by identity, not by text";
}

TEST(PrintRaw, SpoolerCallsByWayOut) {
  // A successful open always makes these three calls: open, then GetPrinterW at level 2, first
  // with size 0 to learn the size (146), then with that size.
  const std::vector<std::string> open = {"OpenPrinterW(TM)", "GetPrinterW(h1, 2, 0)", "GetPrinterW(h1, 2, 146)"};
  auto with = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = open;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  {
    // A paused printer is refused after its state is read; only ClosePrinter follows, and the JSON
    // names the problem.
    MemorySpooler sp = spoolerWith(PRINTER_STATUS_PAUSED);
    Printed p = print(sp, "abc");
    EXPECT_EQ(p.err.text(), "printer paused");
    EXPECT_EQ(toJson(p.result), "{\"ok\":false,\"problem\":\"paused\"}");
    EXPECT_EQ(p.calls, with({"ClosePrinter(h1)"}));
  }
  {
    MemorySpooler sp = spoolerWith(PRINTER_STATUS_OFFLINE);
    EXPECT_EQ(print(sp, "abc").err.text(), "printer offline");
  }
  {
    MemorySpooler sp = spoolerWith();
    // When StartDoc fails, no page is started and nothing is written. The result has no problem
    // field, because the printer state was fine.
    sp.fail("StartDocPrinterW", 5);
    Printed p = print(sp, "abc");
    EXPECT_EQ(p.err.text(), "StartDocPrinter: winapi error #5");
    EXPECT_EQ(toJson(p.result), "{\"ok\":false}");
    EXPECT_EQ(p.calls, with({"StartDocPrinterW(h1, 1, Receipt, null, RAW)", "ClosePrinter(h1)"}));
  }
  {
    MemorySpooler sp = spoolerWith();
    // 200000 bytes would need four chunks; the second write fails with code 1 and writing stops,
    // but the page and document are still ended before the close.
    sp.fail("WritePrinter", 1, 2);
    Printed p = print(sp, pattern(200000));
    EXPECT_EQ(p.err.text(), "WritePrinter: winapi error #1");
    EXPECT_EQ(p.calls, with({"StartDocPrinterW(h1, 1, Receipt, null, RAW)", "StartPagePrinter(h1)",
                             "WritePrinter(h1, 65536)", "WritePrinter(h1, 65536)", "EndPagePrinter(h1)",
                             "EndDocPrinter(h1)", "ClosePrinter(h1)"}));
  }
  {
    MemorySpooler sp = spoolerWith();
    // A write that reports success but accepts 0 bytes counts as an error instead of looping
    // forever.
    sp.fail("WritePrinter", 0, 2, 1);  // the second write reports success but takes nothing
    Printed p = print(sp, pattern(200000));
    EXPECT_EQ(p.err.text().rfind("WritePrinter: ", 0), 0u) << p.err.text();
    EXPECT_EQ(p.calls, with({"StartDocPrinterW(h1, 1, Receipt, null, RAW)", "StartPagePrinter(h1)",
                             "WritePrinter(h1, 65536)", "WritePrinter(h1, 65536)", "EndPagePrinter(h1)",
                             "EndDocPrinter(h1)", "ClosePrinter(h1)"}));
  }
  {
    // Paper out does not block printing. After EndDoc, GetJobW reads job 1 at level 1 into a
    // 4096-byte buffer before the close.
    MemorySpooler sp = spoolerWith(PRINTER_STATUS_PAPER_OUT);  // paper out still prints
    Printed p = print(sp, "abc");
    EXPECT_FALSE(p.err);
    EXPECT_EQ(toJson(p.result), "{\"ok\":true}");
    EXPECT_EQ(p.calls, with({"StartDocPrinterW(h1, 1, Receipt, null, RAW)", "StartPagePrinter(h1)",
                             "WritePrinter(h1, 3)", "EndPagePrinter(h1)", "EndDocPrinter(h1)",
                             "GetJobW(h1, 1, 1, 4096)", "ClosePrinter(h1)"}));
  }
  {
    MemorySpooler sp = spoolerWith();
    // An unknown name stops at OpenPrinterW, with no close and no job.
    Printed p = print(sp, "abc", 1, "Nope");
    EXPECT_TRUE(p.err.is(notFound()));
    EXPECT_EQ(p.calls, (std::vector<std::string>{"OpenPrinterW(Nope)"}));
    EXPECT_EQ(sp.jobs(), 0u);
  }
}

TEST(PrintRaw, ChunksOfAtMost64KiB) {
  // shortWrite caps the bytes the spooler accepts per call. After a short write, the next call
  // offers everything not yet taken, up to 65536 bytes. With a cap of 4 and 10 bytes, the calls
  // offer 10, 6 and 2. For 100000 bytes with a cap of 60000, 65536 are offered and 60000 taken,
  // then the last 40000 are offered.
  struct Case {
    std::size_t size;
    std::int64_t copies;
    std::uint32_t shortWrite;
    std::vector<std::string> writes;
  } cases[] = {
      {65536, 1, 0, {"WritePrinter(h1, 65536)"}},
      {65537, 1, 0, {"WritePrinter(h1, 65536)", "WritePrinter(h1, 1)"}},
      {3 * 65536 + 10, 1, 0,
       {"WritePrinter(h1, 65536)", "WritePrinter(h1, 65536)", "WritePrinter(h1, 65536)", "WritePrinter(h1, 10)"}},
      {0, 1, 0, {}},
      {10, 1, 4, {"WritePrinter(h1, 10)", "WritePrinter(h1, 6)", "WritePrinter(h1, 2)"}},
      {100000, 1, 60000,
       {"WritePrinter(h1, 65536)", "WritePrinter(h1, 40000)"}},
      // Copies are written as if repeated in one buffer: chunks cross from one copy into the next.
      {40000, 3, 0, {"WritePrinter(h1, 65536)", "WritePrinter(h1, 54464)"}},
      {3, 50, 0, {"WritePrinter(h1, 150)"}},
  };
  for (const auto& c : cases) {
    MemorySpooler sp = spoolerWith();
    if (c.shortWrite) sp.shortWrites(c.shortWrite);
    std::string data = pattern(c.size);
    Printed p = print(sp, data, c.copies);
    EXPECT_FALSE(p.err) << c.size;
    EXPECT_EQ(writes(p.calls), c.writes) << c.size << " x" << c.copies;
    std::string want;
    // Copies are expected back to back in one document: 40000 bytes times 3 is 120000, written as
    // 65536 plus 54464.
    for (std::int64_t i = 0; i < c.copies; ++i) want += data;
    EXPECT_EQ(p.data, want) << c.size << " x" << c.copies;
  }
}

// Empty data still makes one job. Index 4 follows the three open calls and StartDoc, and EndPage
// comes right after StartPage with no write between.
TEST(PrintRaw, EmptyDataStillMakesADocument) {
  MemorySpooler sp = spoolerWith();
  Printed p = print(sp, "");
  EXPECT_FALSE(p.err);
  EXPECT_EQ(sp.jobs(), 1u);
  EXPECT_EQ(p.calls[4], "StartPagePrinter(h1)");
  EXPECT_EQ(p.calls[5], "EndPagePrinter(h1)");
}

// A name holding a NUL reaches OpenPrinterW as null, and that open fails. A document name holding
// a NUL is passed as null too, but printing goes on.
TEST(PrintRaw, NamesWithANulCrossAsNull) {
  MemorySpooler sp = spoolerWith();
  Printed bad = print(sp, "x", 1, std::string("T\0M", 3));
  EXPECT_EQ(bad.calls, (std::vector<std::string>{"OpenPrinterW(null)"}));
  MemorySpooler sp2 = spoolerWith();
  Printed doc = print(sp2, "x", 1, "TM", std::string("a\0b", 3));
  EXPECT_EQ(doc.calls[3], "StartDocPrinterW(h1, 1, null, null, RAW)");
}
