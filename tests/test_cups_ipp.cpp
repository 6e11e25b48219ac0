// CUPS answers with values libcups reads as null texts: out-of-band values
// where a name, a model, a URI or a state reason should be; and a printer's
// record that must end where its group does.
#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <functional>

#include "agent/cups/cups_ipp.hpp"

using namespace qv;

// Each case builds a response whose first attribute opens a printer group and checks the
// PrinterRecord that readPrinter fills from it; a value libcups hands back as a null text must
// read as an empty string.
TEST(CupsIpp, NullTextsReadAsEmpty) {
  // ASSERT ends the test at once when cupsLoaded() is false, before any ipp call is made.
  ASSERT_TRUE(cupsLoaded());
  struct Case {
    const char* what;
    std::function<void(ipp_t*)> add;
    std::string name, driver, port;
    std::uint32_t status;
  } cases[] = {
      {"all there",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "TM");
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-make-and-model", nullptr, "Epson");
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, "usb://x");
         // The keyword media-empty-error is expected to set PRINTER_STATUS_PAPER_OUT in the
         // record's status.
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr, "media-empty-error");
       },
       "TM", "Epson", "usb://x", PRINTER_STATUS_PAPER_OUT},
      {"out-of-band name, model and URI",
       [](ipp_t* r) {
         // Out-of-band tags carry no value, so the text read for each of these attributes is null
         // and all three fields must stay empty.
         ippAddOutOfBand(r, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "printer-name");
         ippAddOutOfBand(r, IPP_TAG_PRINTER, IPP_TAG_UNKNOWN, "printer-make-and-model");
         ippAddOutOfBand(r, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "device-uri");
       },
       "", "", "", 0},
      {"an integer where a text belongs",
       [](ipp_t* r) { ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-name", 7); }, "", "", "", 0},
      {"out-of-band state reasons",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "TM");
         // With the reasons out of band the status stays 0, while the name is still read as TM.
         ippAddOutOfBand(r, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "printer-state-reasons");
       },
       "TM", "", "", 0},
      {"the record ends with its group",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "TM");
         // A second printer-name in the job group must not overwrite TM: reading stops where the
         // printer group ends.
         ippAddString(r, IPP_TAG_JOB, IPP_TAG_NAME, "printer-name", nullptr, "other");
       },
       "TM", "", "", 0},
  };
  for (const auto& c : cases) {
    ipp_t* resp = ippNew();
    c.add(resp);
    // readPrinter takes the response and the attribute to start reading from.
    ipp_attribute_t* attr = ippFirstAttribute(resp);
    PrinterRecord rec = readPrinter(resp, attr);
    EXPECT_EQ(rec.name, c.name) << c.what;
    EXPECT_EQ(rec.driver, c.driver) << c.what;
    EXPECT_EQ(rec.port, c.port) << c.what;
    EXPECT_EQ(rec.status, c.status) << c.what;
    ippDelete(resp);
  }
  // cupsText turns a null pointer into an empty std::string, the rule the cases above rely on.
  EXPECT_EQ(cupsText(nullptr), "");
}

// readPage turns the default media and resolution into millimetres and dots per inch; what is
// missing, zero or unknown falls back to A4 with no margins and 300 dpi, as the first case shows.
TEST(CupsIpp, ThePageFromTheDefaultMedia) {
  ASSERT_TRUE(cupsLoaded());
  // media-col-default with a size in hundredths of a millimetre and margins.
  auto mediaCol = [](ipp_t* r, int x, int y, int left, int top) {
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", x);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", y);
    ipp_t* col = ippNew();
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-margin", left);
    // The right and bottom margins are one unit larger than left and top, so a swap of sides would
    // show: 300 and 301 hundredths read as 3 and 3.01 mm.
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-right-margin", left + 1);
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-margin", top);
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-bottom-margin", top + 1);
    ippAddCollection(r, IPP_TAG_PRINTER, "media-col-default", col);
    ippDelete(size);
    ippDelete(col);
  };
  auto mediaName = [](ipp_t* r, const char* name) {
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr, name);
  };
  auto resolution = [](ipp_t* r, int x, int y, ipp_res_t units) {
    // The dpcm case expects 80 and 118 dots per centimetre to read as 203 and 300 dpi (80 × 2.54 =
    // 203.2, 118 × 2.54 = 299.72, so rounded to the nearest dot); a zero x with y 300 gives 300 by
    // 300.
    ippAddResolution(r, IPP_TAG_PRINTER, "printer-resolution-default", units, x, y);
  };
  struct Case {
    const char* what;
    std::function<void(ipp_t*)> add;
    double width, length, left, right, top, bottom;
    int dpiX, dpiY;
  } cases[] = {
      {"nothing: A4, no margins, 300 dpi", [](ipp_t*) {}, 210, 297, 0, 0, 0, 0, 300, 300},
      {"an 80 mm roll with margins, 203 dpi",
       [&](ipp_t* r) {
         // 8000 × 20000 hundredths give an 80 × 200 mm page; margins of 300 and 100 give left 3,
         // right 3.01, top 1 and bottom 1.01 mm.
         mediaCol(r, 8000, 20000, 300, 100);
         resolution(r, 203, 203, IPP_RES_PER_INCH);
       },
       80, 200, 3, 3.01, 1, 1.01, 203, 203},
      {"the smallest size counts", [&](ipp_t* r) { mediaCol(r, 1, 1, 0, 0); }, 0.01, 0.01, 0, 0.01, 0, 0.01, 300,
       300},
      {"no length: the media name instead, the margins still",
       [&](ipp_t* r) {
         // A zero y-dimension discards the collection's size, so the page comes from the
         // media-default name (8.5 × 11 in = 215.9 × 279.4 mm), while margins 200 and 0 still give
         // 2, 2.01, 0 and 0.01 mm.
         mediaCol(r, 8000, 0, 200, 0);
         mediaName(r, "na_letter_8.5x11in");
       },
       215.9, 279.4, 2, 2.01, 0, 0.01, 300, 300},
      {"no width", [&](ipp_t* r) { mediaCol(r, 0, 20000, 0, 0); }, 210, 297, 0, 0.01, 0, 0.01, 300, 300},
      {"a name only", [&](ipp_t* r) { mediaName(r, "oe_58mm-roll_58x3276.8mm"); }, 58, 3276.8, 0, 0, 0, 0, 300, 300},
      {"an unknown name", [&](ipp_t* r) { mediaName(r, "no-such-media"); }, 210, 297, 0, 0, 0, 0, 300, 300},
      {"dots per centimetre", [&](ipp_t* r) { resolution(r, 80, 118, IPP_RES_PER_CM); }, 210, 297, 0, 0, 0, 0, 203,
       300},
      {"a zero resolution", [&](ipp_t* r) { resolution(r, 0, 300, IPP_RES_PER_INCH); }, 210, 297, 0, 0, 0, 0, 300,
       300},
      {"the smallest resolution counts", [&](ipp_t* r) { resolution(r, 1, 1, IPP_RES_PER_INCH); }, 210, 297, 0, 0,
       0, 0, 1, 1},
  };
  // EXPECT_DOUBLE_EQ allows only a few units in the last place, so each conversion must land on
  // these decimal values to within rounding error.
  for (const auto& c : cases) {
    ipp_t* resp = ippNew();
    c.add(resp);
    Page p = readPage(resp);
    EXPECT_DOUBLE_EQ(p.widthMM, c.width) << c.what;
    EXPECT_DOUBLE_EQ(p.lengthMM, c.length) << c.what;
    EXPECT_DOUBLE_EQ(p.left, c.left) << c.what;
    EXPECT_DOUBLE_EQ(p.right, c.right) << c.what;
    EXPECT_DOUBLE_EQ(p.top, c.top) << c.what;
    EXPECT_DOUBLE_EQ(p.bottom, c.bottom) << c.what;
    EXPECT_EQ(p.dpiX, c.dpiX) << c.what;
    EXPECT_EQ(p.dpiY, c.dpiY) << c.what;
    ippDelete(resp);
  }
}
