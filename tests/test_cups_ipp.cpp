// CUPS answers with values libcups reads as null texts: out-of-band values
// where a name, a model, a URI or a state reason should be; and a printer's
// record that must end where its group does.
#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <functional>

#include "agent/cups/cups_ipp.hpp"

using namespace qv;

TEST(CupsIpp, NullTextsReadAsEmpty) {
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
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr, "media-empty-error");
       },
       "TM", "Epson", "usb://x", PRINTER_STATUS_PAPER_OUT},
      {"out-of-band name, model and URI",
       [](ipp_t* r) {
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
         ippAddOutOfBand(r, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "printer-state-reasons");
       },
       "TM", "", "", 0},
      {"the record ends with its group",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "TM");
         ippAddString(r, IPP_TAG_JOB, IPP_TAG_NAME, "printer-name", nullptr, "other");
       },
       "TM", "", "", 0},
  };
  for (const auto& c : cases) {
    ipp_t* resp = ippNew();
    c.add(resp);
    ipp_attribute_t* attr = ippFirstAttribute(resp);
    PrinterRecord rec = readPrinter(resp, attr);
    EXPECT_EQ(rec.name, c.name) << c.what;
    EXPECT_EQ(rec.driver, c.driver) << c.what;
    EXPECT_EQ(rec.port, c.port) << c.what;
    EXPECT_EQ(rec.status, c.status) << c.what;
    ippDelete(resp);
  }
  EXPECT_EQ(cupsText(nullptr), "");
}
