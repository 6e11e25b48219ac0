/*
 * Checks the agent's log file: setupLog picks the directory and moves a log over 1 MiB aside to a
 * .old file, and logPrint appends one timestamped line per call. Each test calls setLogSink({})
 * before it reads the file back. logDir is checked against the environment variables it reads on
 * each platform. moveAsideUnlessOpen renames a file only when no handle holds it.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <filesystem>

#include "agent/main/files.hpp"
#include "agent/main/log.hpp"
#include "temp_dir.hpp"

namespace {

// Any error from readFile is ignored, so a failed read shows up as a mismatch in the caller's
// assertion.
std::string slurp(const std::string& path) {
  std::string out;
  qv::readFile(path, out);
  return out;
}

}  // namespace

// The limit is strict: a log of exactly 1 << 20 = 1048576 bytes stays in place, while 1048577
// bytes replaces the earlier .old file.
TEST(LogFile, RotatesOnlyAboveOneMebibyte) {
  struct Case {
    long long size;
    bool moved;
  } cases[] = {{1 << 20, false}, {(1 << 20) + 1, true}};
  for (const auto& c : cases) {
    // Each case gets a fresh directory, so an earlier case's rotation cannot leak into the next
    // one.
    TempDir tmp;
    std::string file = tmp.sub("print-agent-log.txt");
    // writeFile returns an error value that is false on success, which is why the setup uses
    // ASSERT_FALSE.
    ASSERT_FALSE(qv::writeFile(file, std::string(static_cast<std::size_t>(c.size), 'x'), false));
    ASSERT_FALSE(qv::writeFile(file + ".old", "older", false));
    qv::setupLog(tmp.str());
    qv::logPrint("started");
    qv::setLogSink({});
    std::string now = slurp(file);
    if (c.moved) {
      EXPECT_EQ(qv::fileSize(file + ".old"), c.size);
      // A 19-character timestamp, a space, the 7 letters of "started" and a newline give 28 bytes.
      EXPECT_EQ(now.size(), 28u) << now;  // "YYYY/MM/DD HH:MM:SS started\n"
    } else {
      EXPECT_EQ(slurp(file + ".old"), "older");
      // When nothing moves, the new line is appended after the c.size bytes already there.
      EXPECT_EQ(now.size(), static_cast<std::size_t>(c.size) + 28u);
    }
    EXPECT_EQ(now.substr(now.size() - 9), " started\n");
  }
}

TEST(LogFile, MakesTheDirectoryAndAppends) {
  TempDir tmp;
  std::string dir = tmp.sub("a") + "/b";
  qv::setupLog(dir);
  // The message's own trailing newline is not doubled: each entry is 19 + 1 + 3 + 1 = 24 bytes.
  qv::logPrint("one\n");
  qv::logPrint("two");
  qv::setLogSink({});
  std::string text = slurp(dir + "/print-agent-log.txt");
  ASSERT_EQ(text.size(), 24u + 24u) << text;
  EXPECT_EQ(text.substr(19, 5), " one\n");
  EXPECT_EQ(text.substr(24 + 19), " two\n");
  // Positions 4 and 13 are a date separator and a time separator in "YYYY/MM/DD HH:MM:SS".
  EXPECT_EQ(text[4], '/');
  EXPECT_EQ(text[13], ':');
  // The entry carries today's local date (a run across midnight may see either day).
  std::time_t now = std::time(nullptr);
  char today[16], yesterday[16];
  std::tm tm{}, tm2{};
  // The date of one minute earlier differs from today's only when the run crosses midnight.
  std::time_t before = now - 60;
#ifdef _WIN32
  localtime_s(&tm, &now);
  localtime_s(&tm2, &before);
#else
  localtime_r(&now, &tm);
  localtime_r(&before, &tm2);
#endif
  std::strftime(today, sizeof today, "%Y/%m/%d", &tm);
  std::strftime(yesterday, sizeof yesterday, "%Y/%m/%d", &tm2);
  EXPECT_TRUE(text.substr(0, 10) == today || text.substr(0, 10) == yesterday) << text.substr(0, 10) << " " << today;
}

#ifdef _WIN32
TEST(LogDir, FallsBackOnTheDataDirectory) {
  _putenv_s("ProgramData", "C:\\ProgramData");
  _putenv_s("LOCALAPPDATA", "");
  EXPECT_EQ(qv::logDir(), "C:\\ProgramData\\Quorvane");
  _putenv_s("LOCALAPPDATA", "C:\\Users\\shop\\AppData\\Local");
  EXPECT_EQ(qv::logDir(), "C:\\Users\\shop\\AppData\\Local\\Quorvane");
}
#else
TEST(LogDir, FollowsLocalAppDataThenXdgState) {
  setenv("LOCALAPPDATA", "/logs", 1);
  EXPECT_EQ(qv::logDir(), "/logs/Quorvane");
  setenv("LOCALAPPDATA", "", 1);
  setenv("XDG_STATE_HOME", "/state", 1);
  EXPECT_EQ(qv::logDir(), "/state/Quorvane");
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", "/home/shop", 1);
  EXPECT_EQ(qv::logDir(), "/home/shop/.local/state/Quorvane");
  unsetenv("LOCALAPPDATA");
}
#endif

TEST(LogFile, MovesAsideOnlyAFileNobodyHolds) {
  TempDir tmp;
  std::string free = tmp.sub("free.txt"), held = tmp.sub("held.txt");
  ASSERT_FALSE(qv::writeFile(free, "x", false));
  EXPECT_TRUE(qv::moveAsideUnlessOpen(free, free + ".old"));
  EXPECT_EQ(qv::fileSize(free), -1);
  EXPECT_EQ(slurp(free + ".old"), "x");
  // A missing source file is reported as false and is not treated as moved.
  EXPECT_FALSE(qv::moveAsideUnlessOpen(tmp.sub("none.txt"), tmp.sub("none.txt.old")));

  // A holder of the log, as another agent process would be; kept open to the
  // end of the process, as the agent keeps its own.
  static qv::AppendFile holder;
  ASSERT_TRUE(holder.open(held));
  holder.write("y");
  // While a handle is open, the rename is refused and the content stays in place.
  EXPECT_FALSE(qv::moveAsideUnlessOpen(held, held + ".old"));
  EXPECT_EQ(slurp(held), "y");
}
