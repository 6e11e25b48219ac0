/*
 * Formats and routes log entries. Every entry passes through write, which hands it to the
 * installed sink, or to the standard error stream when none is set. One timed mutex guards both
 * replacing the sink and each write, so entries from different threads never interleave. setupLog
 * opens the log file once and installs a sink that appends to it.
 */
#include "agent/main/log.hpp"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <mutex>

#include "agent/main/clock.hpp"
#include "agent/main/files.hpp"
#include "agent/main/key.hpp"
#include "agent/main/path.hpp"

namespace qv {

namespace {

// Timed, so that logPrintFatal can give up waiting after a bound.
std::timed_mutex& logMutex() {
  static std::timed_mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

void toStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Writes the last two decimal digits: 7 gives "07", 123 gives "23".
void two(std::string& out, int v) {
  out += char('0' + (v / 10) % 10);
  out += char('0' + v % 10);
}

}  // namespace

std::string logLine(int year, int month, int day, int hour, int min, int sec, std::string_view msg) {
  std::string out;
  // "YYYY/MM/DD HH:MM:SS " is 20 bytes for a four-digit year, plus the message and a possible line
  // feed.
  out.reserve(20 + msg.size() + 1);
  out += std::to_string(year);
  out += '/';
  two(out, month);
  out += '/';
  two(out, day);
  out += ' ';
  two(out, hour);
  out += ':';
  two(out, min);
  out += ':';
  two(out, sec);
  out += ' ';
  out.append(msg);
  if (msg.empty() || msg.back() != '\n') out += '\n';
  return out;
}

namespace {

std::string entry(std::string_view msg) {
  LocalTime t = localNow();
  return logLine(t.year, t.month, t.day, t.hour, t.min, t.sec, msg);
}

void write(std::string_view line) {
  if (sink())
    sink()(line);
  else
    toStderr(line);
}

}  // namespace

void logPrint(std::string_view msg) {
  // The line is formatted before the lock is taken, so the lock covers only the write.
  std::string line = entry(msg);
  std::lock_guard<std::timed_mutex> lock(logMutex());
  write(line);
}

void logPrintFatal(const char* msg) {
  LocalTime t = localNow();
  char line[400];
  int n = std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d %s\n", t.year, t.month, t.day, t.hour,
                        t.min, t.sec, msg);
  // snprintf returns the length it wanted; a longer entry is cut to the 399 bytes that fit, and an
  // error gives an empty line.
  std::string_view text(line, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
  // The lock, once had, is kept: the process ends right after, and no other
  // entry may come after this one.
  (void)logMutex().try_lock_for(std::chrono::milliseconds(200));
  write(text);
}

void setLogSink(LogSink s) {
  std::lock_guard<std::timed_mutex> lock(logMutex());
  sink() = std::move(s);
}

std::string logDir() {
  std::string local = getEnv("LOCALAPPDATA");
  if (!local.empty()) return joinPath(local, "Quorvane");
#ifdef _WIN32
  return dataDir();
#else
  std::string state = getEnv("XDG_STATE_HOME");
  if (state.empty()) state = joinPath(getEnv("HOME"), ".local/state");
  return joinPath(state, "Quorvane");
#endif
}

void setupLog() { setupLog(logDir()); }

void setupLog(const std::string& dir) {
  constexpr long long kRotateAbove = 1 << 20;
  makeDirs(dir);
  std::string file = joinPath(dir, "print-agent-log.txt");
  if (fileSize(file) > kRotateAbove) moveAsideUnlessOpen(file, file + ".old");
  static AppendFile log;  // open until the process ends
  // When the file cannot be opened, the sink stays as it was.
  if (log.open(file)) setLogSink([](std::string_view line) { log.write(line); });
}

}  // namespace qv
