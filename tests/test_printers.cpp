/*
 * Checks printer listing against an in-memory spooler that logs each call it receives as text, so
 * the tests can check results and the exact order of calls. problemWord turns attribute and status
 * bits into one word. listPrinters fills Printer records and marks the default printer. The
 * /v1/printers route checks the key before it enumerates anything, then writes the list as one
 * JSON line.
 */
#include <gtest/gtest.h>

#include "agent/win/printers.hpp"
#include "support/spooler_memory.hpp"
#include "http_client.hpp"
#include "test_agent.hpp"

using namespace qv;

namespace {

// Driver and port are fixed, so only the name, status, attributes and job count vary between
// printers; ListPrinters compares Driver and Port against these two values.
MemorySpooler::PrinterSetup printer(std::string name, std::uint32_t status = 0, std::uint32_t attributes = 0,
                                    std::uint32_t jobs = 0) {
  MemorySpooler::PrinterSetup p;
  p.name = std::move(name);
  p.driver = "Generic / Text Only";
  p.port = "USB001";
  p.status = status;
  p.attributes = attributes;
  p.jobs = jobs;
  return p;
}

}  // namespace

// The rows fix a precedence: offline (the work-offline attribute, or an offline or not-available
// status) beats paper, paper out or paper problem beats jam, jam beats door, door beats paused,
// and paused beats error. No toner, and the busy, printing and toner-low bits, give no word.
TEST(PrinterStatus, FirstMatchingRowGivesTheWord) {
  struct Case {
    std::uint32_t attributes, status;
    std::string word;
  } cases[] = {
      {0, 0, ""},
      {PRINTER_ATTRIBUTE_WORK_OFFLINE, PRINTER_STATUS_PAPER_OUT, "offline"},
      {0, PRINTER_STATUS_OFFLINE, "offline"},
      {0, PRINTER_STATUS_NOT_AVAILABLE | PRINTER_STATUS_PAPER_OUT, "offline"},
      {0, PRINTER_STATUS_PAPER_OUT, "paper"},
      {0, PRINTER_STATUS_PAPER_PROBLEM, "paper"},
      {0, PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAPER_JAM, "paper"},
      {0, PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_DOOR_OPEN, "jam"},
      {0, PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_PAUSED, "jam"},
      {0, PRINTER_STATUS_DOOR_OPEN | PRINTER_STATUS_PAUSED, "door"},
      {0, PRINTER_STATUS_PAUSED | PRINTER_STATUS_ERROR, "paused"},
      {0, PRINTER_STATUS_ERROR, "error"},
      {0, PRINTER_STATUS_USER_INTERVENTION, "error"},
      {0, PRINTER_STATUS_NO_TONER, ""},
      {0, 0x200 /* busy */ | 0x400 /* printing */ | 0x20000 /* toner low */, ""},
  };
  // The status is printed in hex on failure, to show which row broke.
  for (const auto& c : cases) EXPECT_EQ(problemWord(c.attributes, c.status), c.word) << std::hex << c.status;
}

TEST(ListPrinters, ReadsNamesStateAndTheDefault) {
  // Two names differ only in letter case, and one carries non-ASCII bytes and markup characters,
  // so names must pass through unchanged.
  MemorySpooler sp({printer("EPSON TM-T20", PRINTER_STATUS_PAPER_OUT, 0, 3), printer("Label \xc3\xa9 <&>"),
                    printer("epson tm-t20")});
  sp.setDefault("epson tm-t20");
  std::vector<Printer> list;
  // A false Err means success.
  ASSERT_FALSE(listPrinters(sp, list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "EPSON TM-T20");
  EXPECT_EQ(list[0].Driver, "Generic / Text Only");
  EXPECT_EQ(list[0].Port, "USB001");
  EXPECT_EQ(list[0].Jobs, 3);
  EXPECT_EQ(list[0].Problem, "paper");
  EXPECT_FALSE(list[0].Default);  // differs only in letter case
  EXPECT_EQ(list[1].Name, "Label \xc3\xa9 <&>");
  EXPECT_TRUE(list[2].Default);
  // The first EnumPrintersW passes a size of 0 to learn the buffer size; the second passes the
  // size reported for these three printers, 646. Only then is the default name read, into a
  // 512-unit buffer.
  EXPECT_EQ(sp.calls(), (std::vector<std::string>{"EnumPrintersW(6, null, 2, 0)", "EnumPrintersW(6, null, 2, 646)",
                                                  "GetDefaultPrinterW(512)"}));
}

TEST(ListPrinters, EmptyFailedAndWithoutDefault) {
  MemorySpooler none;
  std::vector<Printer> list;
  EXPECT_FALSE(listPrinters(none, list));
  EXPECT_TRUE(list.empty());
  // With no printers only the sizing call is made: no second enumeration and no default lookup.
  EXPECT_EQ(none.calls().size(), 1u);

  MemorySpooler quiet({printer("A")});
  quiet.noSize();
  // The noSize case still succeeds and yields an empty list.
  EXPECT_FALSE(listPrinters(quiet, list));
  EXPECT_TRUE(list.empty());

  MemorySpooler failing({printer("A")});
  // The third argument picks which EnumPrintersW call fails, here the second, with code 5; the
  // error text carries that code.
  failing.fail("EnumPrintersW", 5, 2);
  Err e = listPrinters(failing, list);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "winapi error #5");

  MemorySpooler noDefault({printer("A")});
  // A failing default lookup is not an error: the list comes back with no printer marked default.
  noDefault.fail("GetDefaultPrinterW", 1168);
  ASSERT_FALSE(listPrinters(noDefault, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].Default);
}

TEST(PrintersRoute, NeedsTheKeyAndListsThePrinters) {
  TestAgent agent;
  agent.spooler.addPrinter(printer("TM <&>", PRINTER_STATUS_NO_TONER, 0, 2));
  agent.spooler.addPrinter(printer("Label", PRINTER_STATUS_PAUSED));
  agent.spooler.setDefault("Label");
  int port = agent.port();
  // All three methods get the same 401 with error "key", so the key is checked whatever the
  // method.
  for (const char* method : {"GET", "POST", "DELETE"}) {
    auto r = roundTrip(port, makeRequest(method, "/v1/printers", port));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"key\"}\n");
  }
  EXPECT_TRUE(agent.spooler.calls().empty()) << "no enumeration without the key";

  auto r = roundTrip(port, makeRequest("GET", "/v1/printers", port, "X-QV-Key: " + kTestKey + "\r\n"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "{\"ok\":true,\"printers\":["
            "{\"name\":\"TM \\u003c\\u0026\\u003e\",\"driver\":\"Generic / Text Only\",\"port\":\"USB001\","
            "\"jobs\":2,\"problem\":\"\",\"default\":false},"
            "{\"name\":\"Label\",\"driver\":\"Generic / Text Only\",\"port\":\"USB001\","
            "\"jobs\":0,\"problem\":\"paused\",\"default\":true}]}\n");

  // A fresh agent with no printers still answers ok, with an empty array.
  TestAgent empty;
  auto none = roundTrip(empty.port(), makeRequest("GET", "/v1/printers", empty.port(), "X-QV-Key: " + kTestKey + "\r\n"));
  EXPECT_EQ(none.body, "{\"ok\":true,\"printers\":[]}\n");

  // The keyed GET above made EnumPrintersW calls 1 and 2, and the rejected requests made none, so
  // call 4 is the second call of the next listing.
  agent.spooler.fail("EnumPrintersW", 1722, 4);  // the second call of the next listing
  auto failed = roundTrip(port, makeRequest("GET", "/v1/printers", port, "X-QV-Key: " + kTestKey + "\r\n"));
  // A failed listing still answers HTTP 200, with ok false and the generic word "failed" instead
  // of the system error code.
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, "{\"ok\":false,\"error\":\"failed\"}\n");
}
