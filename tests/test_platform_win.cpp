// The Windows binding of the platform seam, against the system's own spooler.
#include <gtest/gtest.h>

#include <thread>

#include "agent/win/printers.hpp"
#include "agent/win/raw.hpp"
#include "agent/win/syserr.hpp"

using namespace qv;

TEST(WindowsPlatform, ListsAndOpensThroughTheSpooler) {
  std::vector<Printer> lists[2];
  Err errs[2];
  // Two threads bind the entry points at the same moment.
  std::thread a([&] { errs[0] = listPrinters(systemPlatform(), lists[0]); });
  std::thread b([&] { errs[1] = listPrinters(systemPlatform(), lists[1]); });
  a.join();
  b.join();
  EXPECT_FALSE(errs[0]) << errs[0].text();
  EXPECT_FALSE(errs[1]) << errs[1].text();

  Handle h = 0;
  Err e = openPrinter(systemPlatform(), "No Such Printer \xc3\xa9", h);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.is(notFound()));
  EXPECT_EQ(e.text().rfind("not_found: ", 0), 0u) << e.text();
  EXPECT_GT(e.text().size(), std::string("not_found: ").size());
}

TEST(WindowsPlatform, SystemErrorTexts) {
  std::string denied = sysErrorText(5);  // "Access is denied." on Windows, wine words it its own way
  EXPECT_NE(denied.find("ccess"), std::string::npos) << denied;
  EXPECT_EQ(sysErrorText(0x2000FFFFu), "winapi error #536936447");
  std::string t = sysErrorText(2);
  EXPECT_FALSE(t.empty());
  EXPECT_NE(t.back(), '\n');
  EXPECT_NE(t.back(), '\r');
}
