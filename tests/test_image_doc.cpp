/*
 * Tests printImage against an in-memory spooler that logs each Windows call as text, then compares
 * that log, the result JSON and the stored bands. The label setup gives a page of 100 by 100
 * device pixels at 100 dpi, so a 200-row image needs two pages and a 50-row image scaled to half
 * an inch fits on one. print builds the image, runs one job and takes a snapshot of the log. head
 * holds the calls every run makes before its document starts, and after appends a case's tail to
 * it. Jobs are numbered from 1 on each spooler, which is how bands finds what each run drew.
 */
#include <gtest/gtest.h>

#include <functional>

#include "agent/main/json_out.hpp"
#include "agent/win/image_doc.hpp"
#include "agent/win/raw.hpp"
#include "support/spooler_memory.hpp"
#include "fake_waiter.hpp"
#include "image_util.hpp"

using namespace qv;

namespace {

// Holds what one run produced: the result and error from printImage and the spooler's call log
// copied when it returns, so the closing calls are included.
struct Printed {
  Result result;
  Err err;
  std::vector<std::string> calls;
};

// A 100 × 200 image on a printer of 100 × 100 device pixels at 100 dpi: two pages.
MemorySpooler::PrinterSetup label(std::uint32_t status = 0) {
  MemorySpooler::PrinterSetup p;
  p.name = "Label";
  p.status = status;
  p.horzRes = p.vertRes = p.dpiX = p.dpiY = 100;
  return p;
}

// With mm at 0, the 100-pixel-wide image is drawn 100 device pixels wide, as page1 and page2 show,
// so each 100-row band fills one page.
Printed print(MemorySpooler& sp, int h = 200, std::string printer = "Label", std::string doc = "Receipt",
              double mm = 0) {
  ImageBits img(makeImage(100, h, 4, 8, {}));
  FakeTime t;
  auto [r, e] = printImage(sp, printer, doc, img, mm, t.waiter);
  return {r, e, sp.calls()};
}

// GetPrinterW is called first with a zero-size buffer and then again with 152 bytes, which is the
// usual query-then-fill pattern. The four GetDeviceCaps queries read the page size and resolution
// that label sets.
const std::vector<std::string> head = {"OpenPrinterW(Label)",
                                       "GetPrinterW(h1, 2, 0)",
                                       "GetPrinterW(h1, 2, 152)",
                                       "CreateDCW(WINSPOOL, Label, null, null)",
                                       "GetDeviceCaps(8)",
                                       "GetDeviceCaps(10)",
                                       "GetDeviceCaps(88)",
                                       "GetDeviceCaps(90)"};
const std::string startDoc = "StartDocW(40, Receipt, null, null, 0)";
// Page 1 reads source rows from y 100 and page 2 from y 0. Because page 1 shows the image's top,
// the source y is counted from the bitmap's bottom row.
const std::string page1 = "StretchDIBits(0, 0, 100, 100, 0, 100, 100, 100, 0, 0xcc0020)";
const std::string page2 = "StretchDIBits(0, 0, 100, 100, 0, 0, 100, 100, 0, 0xcc0020)";

// Copies head rather than extending it, so each case's expected log starts from the same eight
// calls.
std::vector<std::string> after(std::vector<std::string> tail) {
  std::vector<std::string> all = head;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

}  // namespace

TEST(PrintImage, PrintsOnePagePerBandThenWatches) {
  MemorySpooler sp({label()});
  Printed p = print(sp);
  EXPECT_FALSE(p.err) << p.err.text();
  EXPECT_EQ(toJson(p.result), "{\"ok\":true}");
  EXPECT_EQ(p.calls, after({startDoc, "StartPage()", page1, "EndPage()", "StartPage()", page2, "EndPage()",
                            "EndDoc()", "GetJobW(h1, 1, 1, 4096)", "DeleteDC()", "ClosePrinter(h1)"}));
  // Both bands come from the one bitmap: the first page shows the image's top rows.
  auto bands = sp.bands(1);
  // bands(1) is job 1, the job GetJobW is asked about. Its first band starts at source row 100,
  // matching page1.
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].srcY, 100);
  EXPECT_EQ(bands[0].rows.size(), 300u * 100);
}

TEST(PrintImage, AnImageThatFitsIsOnePageAtTheTopLeft) {
  MemorySpooler sp({label()});
  // 12.7 mm is 0.5 inch, or 50 device pixels at 100 dpi. Scaling the 100-pixel width to 50 halves
  // the 50 rows to 25, so the whole image fits one page drawn at the origin.
  Printed p = print(sp, 50, "Label", "Receipt", 12.7);  // half an inch: 50 device pixels
  EXPECT_EQ(p.calls, after({startDoc, "StartPage()", "StretchDIBits(0, 0, 50, 25, 0, 0, 100, 50, 0, 0xcc0020)",
                            "EndPage()", "EndDoc()", "GetJobW(h1, 1, 1, 4096)", "DeleteDC()", "ClosePrinter(h1)"}));
}

// Only paused and offline stop the job, and they stop it before any device context is made. Paper
// out and jam still print. Both GetDeviceCaps failures run all four queries before giving up, so
// the metrics are checked together. A failure after StartDoc ends with AbortDoc and no EndDoc. A
// failed EndPage is ignored. A failed EndDoc skips the GetJobW watch. A StretchDIBits count of 0
// or -1 fails, while any other positive count passes.
TEST(PrintImage, WaysOut) {
  struct Case {
    const char* what;
    std::uint32_t status;
    std::function<void(MemorySpooler&)> setup;
    std::string err;
    std::string json;
    std::vector<std::string> calls;  // after the open; empty: check only the error
  } cases[] = {
      {"paused", PRINTER_STATUS_PAUSED, {}, "printer paused", "{\"ok\":false,\"problem\":\"paused\"}",
       {"OpenPrinterW(Label)", "GetPrinterW(h1, 2, 0)", "GetPrinterW(h1, 2, 152)", "ClosePrinter(h1)"}},
      {"offline", PRINTER_STATUS_OFFLINE, {}, "printer offline", "{\"ok\":false,\"problem\":\"offline\"}", {}},
      {"CreateDC fails with code 0", 0, [](MemorySpooler& s) { s.fail("CreateDCW", 0); },
       "CreateDC: The operation completed successfully.", "{\"ok\":false}",
       {"OpenPrinterW(Label)", "GetPrinterW(h1, 2, 0)", "GetPrinterW(h1, 2, 152)",
        "CreateDCW(WINSPOOL, Label, null, null)", "ClosePrinter(h1)"}},
      {"a zero metric", 0, [](MemorySpooler& s) { s.fail("GetDeviceCaps", 0, 2); }, "printer has no page size",
       "{\"ok\":false}", after({"DeleteDC()", "ClosePrinter(h1)"})},
      {"a zero width", 0, [](MemorySpooler& s) { s.fail("GetDeviceCaps", 0, 1); }, "printer has no page size",
       "{\"ok\":false}", after({"DeleteDC()", "ClosePrinter(h1)"})},
      {"StartDoc fails", 0, [](MemorySpooler& s) { s.fail("StartDocW", 5, 0, -1); }, "StartDoc: winapi error #5",
       "{\"ok\":false}", after({startDoc, "DeleteDC()", "ClosePrinter(h1)"})},
      {"StartPage fails on page 2", 0, [](MemorySpooler& s) { s.fail("StartPage", 0, 2); }, "StartPage failed",
       "{\"ok\":false}",
       after({startDoc, "StartPage()", page1, "EndPage()", "StartPage()", "AbortDoc()", "DeleteDC()",
              "ClosePrinter(h1)"})},
      {"StretchDIBits returns 0", 0, [](MemorySpooler& s) { s.stretchResult(0); }, "StretchDIBits failed",
       "{\"ok\":false}", after({startDoc, "StartPage()", page1, "AbortDoc()", "DeleteDC()", "ClosePrinter(h1)"})},
      {"StretchDIBits returns -1", 0, [](MemorySpooler& s) { s.stretchResult(-1); }, "StretchDIBits failed",
       "{\"ok\":false}", {}},
      {"StretchDIBits returns another positive count", 0, [](MemorySpooler& s) { s.stretchResult(7); }, "",
       "{\"ok\":true}", {}},
      {"EndPage fails: ignored", 0, [](MemorySpooler& s) { s.fail("EndPage", 0, 0, -1); }, "", "{\"ok\":true}",
       after({startDoc, "StartPage()", page1, "EndPage()", "StartPage()", page2, "EndPage()", "EndDoc()",
              "GetJobW(h1, 1, 1, 4096)", "DeleteDC()", "ClosePrinter(h1)"})},
      {"EndDoc fails: not watched", 0, [](MemorySpooler& s) { s.fail("EndDoc", 0, 0, -1); }, "EndDoc failed",
       "{\"ok\":false}",
       after({startDoc, "StartPage()", page1, "EndPage()", "StartPage()", page2, "EndPage()", "EndDoc()",
              "DeleteDC()", "ClosePrinter(h1)"})},
      {"paper out prints all the same", PRINTER_STATUS_PAPER_OUT, {}, "", "{\"ok\":true}", {}},
      {"jam prints all the same", PRINTER_STATUS_PAPER_JAM, {}, "", "{\"ok\":true}", {}},
  };
  // Each case gets a fresh spooler, so a failure set up for one case and its call log never reach
  // the next.
  for (const auto& c : cases) {
    MemorySpooler sp({label(c.status)});
    if (c.setup) c.setup(sp);
    Printed p = print(sp);
    EXPECT_EQ(p.err.text(), c.err) << c.what;
    EXPECT_EQ(toJson(p.result), c.json) << c.what;
    if (!c.calls.empty()) {
      EXPECT_EQ(p.calls, c.calls) << c.what;
    }
  }
}

TEST(PrintImage, UnknownPrinterAndNulNames) {
  MemorySpooler sp({label()});
  // An unknown printer fails at OpenPrinterW with notFound and makes no further calls, not even
  // ClosePrinter.
  Printed p = print(sp, 200, "Nope");
  EXPECT_TRUE(p.err.is(notFound()));
  EXPECT_EQ(p.calls, (std::vector<std::string>{"OpenPrinterW(Nope)"}));

  MemorySpooler sp2({label()});
  Printed doc = print(sp2, 200, "Label", std::string("a\0b", 3));
  // Index 8 is the first call after the eight in head. A document name that contains a NUL byte is
  // passed to StartDocW as null.
  EXPECT_EQ(doc.calls[8], "StartDocW(40, null, null, null, 0)");
}

TEST(PrintImage, CopiesShareOneBitmap) {
  MemorySpooler sp({label()});
  ImageBits img(makeImage(100, 200, 4, 8, {10, 20, 30, 255}));
  FakeTime t;
  for (int copy = 0; copy < 2; ++copy) ASSERT_FALSE(printImage(sp, "Label", "d", img, 0, t.waiter).second);
  // The same ImageBits printed twice gives identical rows in jobs 1 and 2, so printing does not
  // change the shared bitmap.
  EXPECT_EQ(sp.bands(1)[0].rows, sp.bands(2)[0].rows);
  // The image's top-left pixel is in the first page's last stored row.
  const std::string top = sp.bands(1)[0].rows;
  // With rows stored from the bottom up, the first page's last stored row is the image's top row.
  // The check reads the first four bytes of that final 300-byte row.
  EXPECT_EQ(top.substr(top.size() - 300, 4), std::string("\x1e\x14\x0a\xff", 4));
}
