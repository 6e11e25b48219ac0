// The Windows binding of the platform seam, against the system's own spooler.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

// The executable's version information, as Explorer and deployment tools read it.
TEST(WindowsPlatform, VersionInformation) {
  const wchar_t* exe = L"" QV_AGENT_EXE;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 0u);
  auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT n = 0;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &n) || !value) return std::wstring();
    return std::wstring(value);
  };
  EXPECT_TRUE(text(L"ProductName") == L"Quorvane Print Agent");
  EXPECT_TRUE(text(L"ProductVersion") == L"1.0.0.0");
  EXPECT_TRUE(text(L"FileVersion") == L"1.0.0.0");
  EXPECT_TRUE(text(L"CompanyName") == L"Quorvane");
  EXPECT_TRUE(text(L"OriginalFilename") == L"quorvane-agent.exe");
  EXPECT_FALSE(text(L"LegalCopyright").empty());
  EXPECT_FALSE(text(L"FileDescription").empty());
}
