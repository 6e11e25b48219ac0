// The Windows binding of the platform seam, against the system's own spooler.
#include <gtest/gtest.h>

#include <thread>

#include "agent/main/crash.hpp"
#include "agent/main/sock.hpp"
#include "agent/win/printers.hpp"
#include "agent/win/raw.hpp"
#include "agent/win/syserr.hpp"

// After the agent's own headers: they name some of the constants that
// windows.h makes macros of.
#include <winsock2.h>
#include <windows.h>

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

// The listener sets no address option: a second bind of the port is refused
// all the same, and nothing could take the port over.
TEST(WindowsPlatform, ListenerWithoutAddressOptions) {
  Sock first = kNoSock, second = kNoSock;
  int port = 0, again = 0;
  ASSERT_FALSE(sockListen("127.0.0.1", 0, first, port));
  for (int option : {SO_REUSEADDR, SO_EXCLUSIVEADDRUSE}) {
    BOOL on = TRUE;
    int len = sizeof on;
    ASSERT_EQ(getsockopt(static_cast<SOCKET>(first), SOL_SOCKET, option, reinterpret_cast<char*>(&on), &len), 0);
    EXPECT_FALSE(on) << option;
  }
  Err e = sockListen("127.0.0.1", port, second, again);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find(": bind: "), std::string::npos) << e.text();
  sockClose(first);
}

// No system dialog may hold a process that has no window.
TEST(WindowsPlatform, CrashGuardsTurnDialogsOff) {
  armCrashGuards();
  UINT mode = GetErrorMode();
  EXPECT_EQ(mode & (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX),
            UINT(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX));
}
