/*
 * Tests the three layers of printing. First, print-request JSON decoding through decodePrintReq,
 * PrintReqReader and readPrintReq. Second, doPrint's choice of reply against a MemorySpooler,
 * which records calls, keeps each job's document and plays back scripted job statuses. Third, the
 * /v1/print route on a TestAgent. run decodes a body, prints with a FakeTime waiter, and returns
 * the JSON reply together with everything logged meanwhile. Log checks skip the first 20
 * characters, which are the timestamp and its space.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "agent/main/base64.hpp"
#include "agent/main/json_out.hpp"
#include "agent/main/log.hpp"
#include "agent/main/print.hpp"
#include "agent/win/raster.hpp"
#include "support/spooler_memory.hpp"
#include "fake_waiter.hpp"
#include "http_client.hpp"
#include "png_util.hpp"
#include "test_agent.hpp"
#include "test_util.hpp"

using namespace qv;
using namespace pngutil;

namespace {

// A w × h RGBA image, every pixel (10, 20, 30, 255).
std::string pngFile(std::uint32_t w = 4, std::uint32_t h = 3) {
  // Each scanline is a filter byte 0 followed by w four-byte pixels. zlibStored wraps the rows
  // without compressing them.
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < w; ++x) raw += std::string("\x0a\x14\x1e\xff", 4);
  }
  return signature + ihdr(w, h, 8, 6) + chunk("IDAT", zlibStored(raw)) + chunk("IEND", "");
}

// The status defaults to 0; tests pass flags such as PRINTER_STATUS_PAUSED to simulate a printer
// problem.
MemorySpooler::PrinterSetup printer(std::string name, std::uint32_t status = 0) {
  MemorySpooler::PrinterSetup p;
  p.name = std::move(name);
  p.status = status;
  return p;
}

struct Printed {
  std::string json;
  std::string log;
};

// The LogCapture lives across doPrint so that it collects every line. A body that fails to decode
// yields the marker "decode failed" instead of a reply.
Printed run(MemorySpooler& sp, const std::string& body) {
  LogCapture log;
  printReq req;
  FakeTime t;
  std::string json = decodePrintReq(body, req) ? toJson(doPrint(sp, req, t.waiter)) : "decode failed";
  return {json, log.text()};
}

}  // namespace

// Member names match regardless of case, and the later duplicate wins, as in "exact" followed by
// "Printer". A null resets a field to empty or zero. copies must be a plain integer that fits in
// 64 bits, so 2.0, 1e2 and 9223372036854775808 are refused. Unknown members are skipped even when
// nested, text after the top-level value is ignored, and invalid UTF-8 or a lone surrogate becomes
// U+FFFD.
TEST(PrintRequest, DecodesTheMembers) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    std::string printer;
    std::int64_t copies;
    double mm;
  } cases[] = {
      {"all", R"({"printer":"TM","doc":"d","raw":"QQ==","mm":72.5,"copies":3})", true, "TM", 3, 72.5},
      {"letter case", R"({"PRINTER":"a","Copies":2,"mM":1})", true, "a", 2, 1},
      {"exact match first", R"({"printer":"exact","Printer":"folded"})", true, "folded", 0, 0},
      {"last one counts", R"({"printer":"a","printer":"b"})", true, "b", 0, 0},
      {"null leaves it empty", R"({"printer":"a","printer":null,"copies":null})", true, "", 0, 0},
      {"unknown members skipped", R"({"x":[1,{"printer":"no"}],"printer":"yes","y":{"a":null}})", true, "yes", 0, 0},
      {"null body", "null", true, "", 0, 0},
      {"empty object", "{}", true, "", 0, 0},
      {"text after the value", R"({"printer":"a"} trailing {garbage)", true, "a", 0, 0},
      {"mm as an integer", R"({"mm":80})", true, "", 0, 80},
      {"copies negative", R"({"copies":-7})", true, "", -7, 0},
      {"bad UTF-8 becomes U+FFFD", "{\"printer\":\"a\xff\"}", true, "a\xef\xbf\xbd", 0, 0},
      {"lone high surrogate becomes U+FFFD", R"({"printer":"a\ud800b"})", true, "a\xef\xbf\xbd" "b", 0, 0},
      {"lone low surrogate becomes U+FFFD", R"({"printer":"\uDC00"})", true, "\xef\xbf\xbd", 0, 0},
      {"two highs, then a pair", R"({"printer":"\ud800\ud83d\ude00"})", true, "\xef\xbf\xbd\xf0\x9f\x98\x80", 0, 0},
      {"an escaped backslash is no escape", R"({"printer":"\\ud800"})", true, "\\ud800", 0, 0},
      {"lone surrogate in a member name", R"({"x\udfff":1,"printer":"p"})", true, "p", 0, 0},
      {"mm from its own text", R"({"mm":63.800000000000004})", true, "", 0, 63.800000000000004},
      {"copies 2.0", R"({"copies":2.0})", false, "", 0, 0},
      {"copies 1e2", R"({"copies":1e2})", false, "", 0, 0},
      {"copies as text", R"({"copies":"3"})", false, "", 0, 0},
      {"copies beyond 64 bits", R"({"copies":9223372036854775808})", false, "", 0, 0},
      {"printer a number", R"({"printer":5})", false, "", 0, 0},
      {"raw an object", R"({"raw":{}})", false, "", 0, 0},
      {"mm a string", R"({"mm":"80"})", false, "", 0, 0},
      {"array", "[]", false, "", 0, 0},
      {"string", "\"x\"", false, "", 0, 0},
      {"number", "5", false, "", 0, 0},
      {"not well-formed", R"({"printer":"a",})", false, "", 0, 0},
      {"unfinished", R"({"printer":"a")", false, "", 0, 0},
      {"empty body", "", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    printReq r;
    // The fields are compared only for bodies that decode successfully.
    EXPECT_EQ(decodePrintReq(c.body, r), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(r.Printer, c.printer) << c.what;
    EXPECT_EQ(r.Copies, c.copies) << c.what;
    EXPECT_EQ(r.MM, c.mm) << c.what;
  }
}

// "mm" read from its own text, correctly rounded: the printed width changes
// where the product lands on a whole dot.
TEST(PrintRequest, MillimetresGiveTheExactPrintWidth) {
  struct Case {
    const char* mm;
    std::int64_t printWidth;
  } cases[] = {{"15.014778325123153", 120}, {"20.144827586206894", 160}, {"22.397044334975366", 178},
               {"22.647290640394086", 180}, {"63.8", 509},                {"72", 575}};
  // For example, 72 mm at 203 dpi is 72 × 203 / 25.4 ≈ 575.4 dots, and the expected width is 575.
  // The other values sit on or near a whole dot, where any rounding slip while reading the double
  // would change the result.
  for (const auto& c : cases) {
    printReq r;
    ASSERT_TRUE(decodePrintReq(std::string(R"({"mm":)") + c.mm + "}", r)) << c.mm;
    EXPECT_EQ(layoutPage(576, 100, r.MM, pageCaps{4000, 8000, 203, 203}).PrintWidth, c.printWidth) << c.mm;
  }
}

// A body split anywhere, also inside an escape, reads as the whole.
TEST(PrintRequest, SurrogateEscapesSplitAcrossPieces) {
  // The last one follows another escape at once.
  const std::string body = R"({"doc":"\ud800\ud83d\ude00\udc00\\ud800\u0041\t\udc00","printer":"p\uDBFF"})";
  printReq whole;
  ASSERT_TRUE(decodePrintReq(body, whole));
  EXPECT_EQ(whole.Doc, "\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd\\ud800A\t\xef\xbf\xbd");
  for (std::size_t piece = 1; piece <= 13; ++piece) {
    printReq r;
    PrintReqReader reader(r);
    // feed is given consecutive substrings, and the last one may be shorter than piece.
    for (std::size_t at = 0; at < body.size(); at += piece) reader.feed(std::string_view(body).substr(at, piece));
    ASSERT_TRUE(reader.finish()) << piece;
    EXPECT_EQ(r.Doc, whole.Doc) << piece;
    EXPECT_EQ(r.Printer, "p\xef\xbf\xbd") << piece;
  }
}

TEST(PrintRequest, ABrokenUnicodeEscapeIsNoSurrogate) {
  // Read as hexadecimal digits, "0g" would come close to a low surrogate.
  printReq r;
  // A malformed escape makes the whole decode fail; it is not replaced with U+FFFD.
  EXPECT_FALSE(decodePrintReq(R"({"printer":"p","doc":"\udc0g"})", r));
  EXPECT_FALSE(decodePrintReq(R"({"printer":"p","doc":"\ud8x0"})", r));
}

TEST(PrintRequest, TheReaderSeesNothingBeyond24MiB) {
  std::string pad(kBodyLimit, ' ');
  printReq early;
  // Padding past the complete value is never read, so the request decodes even though the body is
  // longer than kBodyLimit.
  EXPECT_TRUE(decodePrintReq(R"({"printer":"a"})" + pad, early));
  EXPECT_EQ(early.Printer, "a");
  printReq late;
  std::string body = "{\"x\":\"" + std::string(kBodyLimit, 'a') + "\",\"printer\":\"a\"}";
  // This value crosses the limit before it closes, so the decode fails.
  EXPECT_FALSE(decodePrintReq(body, late));
  // A value that ends exactly at the limit is complete.
  std::string exact = "{\"x\":\"" + std::string(kBodyLimit - 8, 'a') + "\"}";
  ASSERT_EQ(exact.size(), kBodyLimit);
  printReq atLimit;
  EXPECT_TRUE(decodePrintReq(exact + "more", atLimit));
}

TEST(PrintRequest, TheBodyIsReadNoFurtherThanTheValue) {
  // Pieces handed out one at a time; what is asked for beyond the value would
  // wait on a client that sends no more.
  struct Pieces : Body {
    std::vector<std::string> pieces;
    std::size_t asked = 0;
    // Hands out one stored piece per call and "" once they run out; asked counts the calls.
    std::string_view next(Err&) override { return asked < pieces.size() ? std::string_view(pieces[asked++]) : ""; }
  };
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    bool ok;
    std::size_t asked;
  } cases[] = {
      {"a whole value, then more", {R"({"printer":"a"})", " and more", "and more"}, true, 1},
      {"a value in two pieces", {R"({"printer":)", R"("a"} )", "more"}, true, 2},
      {"a value with escapes, then more", {R"({"printer":"a\n\u00e9"})", "more"}, true, 1},
      {"a syntax error", {"{x", "more"}, false, 1},
  };
  for (const auto& c : cases) {
    Pieces body;
    body.pieces = c.pieces;
    printReq out;
    EXPECT_EQ(readPrintReq(body, out, 0), c.ok) << c.what;
    EXPECT_EQ(body.asked, c.asked) << c.what;
  }
}

// The printer is checked before the content, so a missing printer beats bad data. A later raw
// replaces an earlier one, and a non-empty raw wins over png. Unusable raw gives bad_data. A png
// that is not base64 gives bad_data, while one that decodes to something other than a PNG, or to
// nothing, gives bad_image. None of these outcomes logs anything.
TEST(DoPrint, RepliesByOutcome) {
  const std::string png = base64Encode(pngFile());
  struct Case {
    const char* what;
    std::string body;
    std::string json;
    std::string printed = "";  // the first document's bytes, when given
  } cases[] = {
      {"a later raw replaces an earlier one", R"({"printer":"TM","raw":"QQ==","raw":"QUJD"})", R"({"ok":true})",
       "ABC"},
      {"no printer", "{}", R"({"ok":false,"error":"no_printer"})"},
      {"null", "null", R"({"ok":false,"error":"no_printer"})"},
      {"no printer, bad content", R"({"raw":"!!"})", R"({"ok":false,"error":"no_printer"})"},
      {"no content", R"({"printer":"TM"})", R"({"ok":false,"error":"bad_data"})"},
      {"empty raw and png", R"({"printer":"TM","raw":"","png":""})", R"({"ok":false,"error":"bad_data"})"},
      {"raw not base64", R"({"printer":"TM","raw":"QQ="})", R"({"ok":false,"error":"bad_data"})"},
      {"raw only line breaks", R"({"printer":"TM","raw":"\r\n"})", R"({"ok":false,"error":"bad_data"})"},
      {"png only line breaks", R"({"printer":"TM","png":"\n"})", R"({"ok":false,"error":"bad_image"})"},
      {"png not base64", R"({"printer":"TM","png":"QQ"})", R"({"ok":false,"error":"bad_data"})"},
      {"png not a PNG", R"({"printer":"TM","png":"QUJD"})", R"({"ok":false,"error":"bad_image"})"},
      {"raw wins over a bad png", R"({"printer":"TM","raw":"QQ==","png":"!!"})", R"({"ok":true})"},
      {"a later empty raw lets the png count", R"({"printer":"TM","raw":"QQ==","raw":"","png":")" + png + "\"}",
       R"({"ok":true})"},
      {"png", R"({"printer":"TM","png":")" + png + "\"}", R"({"ok":true})"},
      {"unknown printer", R"({"printer":"Nope","raw":"QQ=="})", R"({"ok":false,"error":"not_found"})"},
      {"unknown printer, image", R"({"printer":"Nope","png":")" + png + "\"}", R"({"ok":false,"error":"not_found"})"},
  };
  for (const auto& c : cases) {
    // A fresh spooler per case makes document(1) this case's first job.
    MemorySpooler sp({printer("TM")});
    Printed p = run(sp, c.body);
    EXPECT_EQ(p.json, c.json) << c.what;
    EXPECT_EQ(p.log, "") << c.what;
    if (!c.printed.empty()) {
      EXPECT_EQ(sp.document(1), c.printed) << c.what;
    }
  }
}

TEST(DoPrint, ProblemsAndFailuresAreLogged) {
  MemorySpooler paused({printer("TM \"1\"", PRINTER_STATUS_PAUSED)});
  Printed p = run(paused, R"({"printer":"TM \"1\"","raw":"QQ=="})");
  EXPECT_EQ(p.json, R"({"ok":false,"problem":"paused","error":"problem"})");
  // The printer name appears in the log with its quotes escaped.
  EXPECT_EQ(p.log.substr(20), "print \"TM \\\"1\\\"\": printer paused\n");

  MemorySpooler failing({printer("TM")});
  // StartDocPrinterW fails with code 5, so the reply is "failed" and the log gives the call name
  // and the code.
  failing.fail("StartDocPrinterW", 5);
  p = run(failing, R"({"printer":"TM","raw":"QQ=="})");
  EXPECT_EQ(p.json, R"({"ok":false,"error":"failed"})");
  EXPECT_EQ(p.log.substr(20), "print \"TM\": StartDocPrinter: winapi error #5\n");

  MemorySpooler stuck({printer("TM")});
  // A job that reports paper out is cancelled and answered as a problem, without a log line.
  stuck.scriptJobs({JOB_STATUS_PAPEROUT});
  p = run(stuck, R"({"printer":"TM","raw":"QQ=="})");
  EXPECT_EQ(p.json, R"({"ok":false,"problem":"paper","cancelled":true,"error":"problem"})");
  EXPECT_EQ(p.log, "");
}

// Printers whose port opens a save or fax dialog are refused before any
// document starts; the next print goes through.
TEST(DoPrint, PortsThatAskForAFileNameAreRefused) {
  const std::string png = base64Encode(pngFile());
  struct Case {
    std::string port;
    bool refused;
  } cases[] = {{"PORTPROMPT:", true},     {"FILE:", true},         {"file:", true},
               {"SHRFAX:", true},         {"C:\\out\\a.PDF", true}, {"C:\\out\\a.xps", true},
               {"nul.prn", true},         {"USB001,FILE:", true},  {"USB001", false},
               {"LPT1:", false},          {"C:\\pdf\\out", false}, {"", false}};
  // Refused ports include FILE: in either case, PORTPROMPT:, SHRFAX:, paths ending in .pdf, .xps
  // or .prn in any case, and port lists that contain FILE:. USB001, LPT1:, a plain directory path
  // and an empty port print normally. Raw and png content are both tried for every port.
  for (const auto& c : cases) {
    for (const std::string& content : {std::string("\"raw\":\"QQ==\""), "\"png\":\"" + png + "\""}) {
      auto pr = printer("PDF");
      pr.port = c.port;
      MemorySpooler sp({pr, printer("TM")});
      Printed p = run(sp, R"({"printer":"PDF",)" + content + "}");
      if (!c.refused) {
        EXPECT_EQ(p.json, R"({"ok":true})") << c.port;
        continue;
      }
      EXPECT_EQ(p.json, R"({"ok":false,"error":"failed"})") << c.port;
      EXPECT_EQ(p.log.substr(20), "print \"PDF\": printer asks for a file name\n") << c.port;
      for (const auto& call : sp.calls()) {
        // A refusal must come before any document or device context is opened.
        EXPECT_EQ(call.find("StartDoc"), std::string::npos) << c.port << ": " << call;
        EXPECT_EQ(call.find("CreateDC"), std::string::npos) << c.port << ": " << call;
      }
      // The same spooler then prints to TM, so a refusal leaves nothing in a stuck state.
      EXPECT_EQ(run(sp, R"({"printer":"TM",)" + content + "}").json, R"({"ok":true})") << c.port;
    }
  }
}

// Tall images: bounded by the decoder's budget or by the page count, and a
// refused one reaches no document.
TEST(DoPrint, TallImagesAreBounded) {
  // A 1-pixel-wide gray image h rows tall; with data only when it is to be
  // decoded (the refused sizes are refused from the header).
  auto tall = [](std::uint32_t w, std::uint32_t h, int color, bool data) {
    // Colour type 3 needs a PLTE chunk; a single black entry is enough here.
    std::string pal = color == 3 ? chunk("PLTE", std::string("\0\0\0", 3)) : "";
    // With data, each of the h rows is a filter byte plus w bytes. Without data, 4 zero bytes
    // stand in, since these sizes are refused from the header alone.
    std::string raw = data ? std::string(std::size_t(h) * (w + 1), '\0') : std::string(4, '\0');
    return base64Encode(signature + ihdr(w, h, 8, color) + pal + chunk("IDAT", zlibStored(raw)) + chunk("IEND", ""));
  };
  MemorySpooler::PrinterSetup a4 = printer("A4"), receipt = printer("Receipt");
  a4.horzRes = 4960, a4.vertRes = 7016, a4.dpiX = a4.dpiY = 600;  // one pixel wide: 1 row a page
  receipt.horzRes = 576, receipt.vertRes = 3276;                  // 5 rows a page
  struct Case {
    const char* what;
    std::string printer, png;
    std::string json;
    // A refusal from the header starts no document and logs nothing, which is why pages is 0 in
    // those cases.
    std::int64_t pages;  // -1: refused with a log line
  } cases[] = {
      {"1 x 2^20 on A4", "A4", tall(1, 1 << 20, 0, true), R"({"ok":false,"error":"bad_image"})", -1},
      {"1 x 2^20 on a receipt", "Receipt", tall(1, 1 << 20, 0, true), R"({"ok":false,"error":"bad_image"})", -1},
      {"1 x 2^28", "A4", tall(1, 1 << 28, 0, false), R"({"ok":false,"error":"bad_image"})", 0},
      {"2 x 2^27 with palette", "A4", tall(2, 1 << 27, 3, false), R"({"ok":false,"error":"bad_image"})", 0},
      {"1,000 pages on A4", "A4", tall(1, 1000, 0, true), R"({"ok":true})", 1000},
      {"one row more on A4", "A4", tall(1, 1001, 0, true), R"({"ok":false,"error":"bad_image"})", -1},
      {"1,000 pages on a receipt", "Receipt", tall(1, 5000, 0, true), R"({"ok":true})", 1000},
      {"one row more on a receipt", "Receipt", tall(1, 5001, 0, true), R"({"ok":false,"error":"bad_image"})", -1},
  };
  for (const auto& c : cases) {
    MemorySpooler sp({a4, receipt});
    // Print data is discarded so that the spooler's own storage does not count toward the peak
    // memory measured below.
    sp.discardData();
    std::int64_t before = peakMemoryKb(true);
    Printed p = run(sp, R"({"printer":")" + c.printer + R"(","png":")" + c.png + "\"}");
    std::int64_t grew = peakMemoryKb(false) - before;
    EXPECT_EQ(p.json, c.json) << c.what;
    std::int64_t pages = 0;
    bool started = false;
    for (const auto& call : sp.calls()) {
      // rfind with position 0 tests for a prefix, so each StartPage call counts once.
      pages += call.rfind("StartPage(", 0) == 0;
      started |= call.rfind("StartDoc", 0) == 0;
    }
    EXPECT_EQ(pages, std::max<std::int64_t>(c.pages, 0)) << c.what;
    EXPECT_EQ(started, c.pages > 0) << c.what;
    if (c.pages < 0)
      EXPECT_NE(p.log.find("too many pages: the image needs"), std::string::npos) << c.what << ": " << p.log;
    else
      EXPECT_EQ(p.log, "") << c.what;
    // A negative reading means no peak measurement is available, and the memory check is skipped.
    if (before >= 0) {
      // 64 * 1024 KiB is 64 MiB.
      EXPECT_LT(grew, 64 * 1024) << c.what << ": peak memory grew by " << grew << " KiB";
    }
  }
}

// A missing, zero or negative copies value prints once, and counts above 50 are capped at 50. All
// copies go into a single job as the data repeated. The fourth recorded call starts the document
// under the doc name, or a default name when doc is absent.
TEST(DoPrint, RawCopiesAreOneDocument) {
  struct Case {
    std::string copies;
    int n;
  } cases[] = {{"", 1}, {",\"copies\":0", 1}, {",\"copies\":-3", 1}, {",\"copies\":3", 3}, {",\"copies\":51", 50},
               {",\"copies\":1000", 50}};
  for (const auto& c : cases) {
    MemorySpooler sp({printer("TM")});
    std::string data = "\x1b@receipt\n";
    EXPECT_EQ(run(sp, R"({"printer":"TM","doc":"R1","raw":")" + base64Encode(data) + "\"" + c.copies + "}").json,
              R"({"ok":true})");
    EXPECT_EQ(sp.jobs(), 1u) << c.copies;
    std::string want;
    for (int i = 0; i < c.n; ++i) want += data;
    EXPECT_EQ(sp.document(1), want) << c.copies;
    EXPECT_EQ(sp.calls()[3], "StartDocPrinterW(h1, 1, R1, null, RAW)");
  }
  MemorySpooler sp({printer("TM")});
  run(sp, R"({"printer":"TM","raw":"QQ=="})");
  EXPECT_EQ(sp.calls()[3], "StartDocPrinterW(h1, 1, Quorvane, null, RAW)");
}

// Copies are separate jobs that are watched in turn. A paper-out status on the second stops before
// the third. Spooling statuses on earlier copies let the run continue. A spooling status on the
// last copy is reported as queued.
TEST(DoPrint, ImageCopiesStopAtTheFirstThatFails) {
  const std::string body = R"({"printer":"TM","copies":3,"png":")" + base64Encode(pngFile()) + "\"}";
  {
    MemorySpooler sp({printer("TM")});
    sp.scriptJob(2, {JOB_STATUS_PAPEROUT});  // the second copy runs out of paper
    EXPECT_EQ(run(sp, body).json, R"({"ok":false,"problem":"paper","cancelled":true,"error":"problem"})");
    EXPECT_EQ(sp.jobs(), 2u) << "no third copy";
  }
  {
    MemorySpooler sp({printer("TM")});
    sp.scriptJob(1, {JOB_STATUS_SPOOLING});  // the first copy is still queued: the next ones go on
    sp.scriptJob(2, {JOB_STATUS_SPOOLING});
    EXPECT_EQ(run(sp, body).json, R"({"ok":true})");
    EXPECT_EQ(sp.jobs(), 3u);
  }
  {
    MemorySpooler sp({printer("TM")});
    sp.scriptJob(3, {JOB_STATUS_SPOOLING});
    EXPECT_EQ(run(sp, body).json, R"({"ok":true,"queued":true})");
  }
}

TEST(PrintRoute, MethodKeyAndWholeService) {
  TestAgent agent;
  agent.spooler.addPrinter(printer("TM"));
  int port = agent.port();
  std::string key = "X-QV-Key: " + kTestKey + "\r\n";

  // A wrong method gets a bare 405, with no Allow header and no body.
  auto get = roundTrip(port, makeRequest("GET", "/v1/print", port));
  EXPECT_EQ(get.status, 405);
  EXPECT_TRUE(get.body.empty());
  EXPECT_FALSE(get.has("Allow"));
  EXPECT_FALSE(get.has("Content-Type"));

  auto nokey = roundTrip(port, makeRequest("POST", "/v1/print", port, "", R"({"printer":"TM","raw":"QQ=="})"));
  EXPECT_EQ(nokey.status, 401);
  EXPECT_EQ(nokey.body, "{\"ok\":false,\"error\":\"key\"}\n");
  // A request without the key is refused before anything reaches the spooler.
  EXPECT_EQ(agent.spooler.jobs(), 0u);

  auto bad = roundTrip(port, makeRequest("POST", "/v1/print", port, key, "{nope"));
  // Malformed JSON still gets a 200, with the error given in the reply body.
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.body, "{\"ok\":false,\"error\":\"bad_data\"}\n");

  std::string raw(300000, '\0');
  // Multiplying by 13 wraps through all 256 byte values, including zero, so the check covers bytes
  // that are not text.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 13);
  // The Expect: 100-continue header checks that the route still accepts the 300000-byte body and
  // prints it twice as one document.
  auto printed = roundTrip(port, makeRequest("POST", "/v1/print", port, key + "Expect: 100-continue\r\n",
                                             R"({"printer":"TM","copies":2,"raw":")" + base64Encode(raw) + "\"}"));
  EXPECT_EQ(printed.body, "{\"ok\":true}\n");
  EXPECT_TRUE(agent.spooler.document(1) == raw + raw);

  auto image = roundTrip(port, makeRequest("POST", "/v1/print", port, key,
                                           R"({"printer":"TM","mm":10,"png":")" + base64Encode(pngFile(40, 30)) + "\"}"));
  EXPECT_EQ(image.body, "{\"ok\":true}\n");
  ASSERT_EQ(agent.spooler.bands(2).size(), 1u);
  EXPECT_EQ(agent.spooler.bands(2)[0].destWidth, 79);  // 10 mm at 203 dpi
}

// The first print is held inside its job watch. Meanwhile /v1/hello and /v1/printers must answer,
// and the second print must wait without starting a job. After release, both finish in the order
// they arrived.
TEST(PrintRoute, OnePrintAtATimeWhileOtherRoutesAnswer) {
  TestAgent agent;
  agent.spooler.addPrinter(printer("TM"));
  agent.spooler.scriptJobs({JOB_STATUS_PRINTED});
  agent.spooler.holdJobs(true);  // the job watch waits until release
  int port = agent.port();
  std::string key = "X-QV-Key: " + kTestKey + "\r\n";
  auto print = [&](const std::string& data) {
    return roundTrip(port, makeRequest("POST", "/v1/print", port, key,
                                       R"({"printer":"TM","raw":")" + base64Encode(data) + "\"}"))
        .body;
  };
  auto first = std::async(std::launch::async, print, std::string("first"));
  // Wait until the first print is being watched.
  for (int i = 0; i < 500 && agent.spooler.jobs() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = std::async(std::launch::async, print, std::string("second"));
  EXPECT_EQ(roundTrip(port, makeRequest("GET", "/v1/hello", port)).status, 200);
  EXPECT_EQ(roundTrip(port, makeRequest("GET", "/v1/printers", port, key)).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // 100 ms after the second request, still only the first job exists.
  EXPECT_EQ(agent.spooler.jobs(), 1u) << "the second print waits for the lock";
  agent.spooler.release();
  EXPECT_EQ(first.get(), "{\"ok\":true}\n");
  EXPECT_EQ(second.get(), "{\"ok\":true}\n");
  EXPECT_EQ(agent.spooler.document(1), "first");
  EXPECT_EQ(agent.spooler.document(2), "second");
}
