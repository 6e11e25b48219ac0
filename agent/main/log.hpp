#pragma once
// The process-wide logger: one entry per line, "YYYY/MM/DD HH:MM:SS message\n".
// It writes to the standard error stream until setupLog directs it to the log file.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv {

// Writes one entry, adding the date, the time and a line feed (unless the
// message already ends with one). Safe from any thread; entries never mix.
void logPrint(std::string_view msg);

// The same for a process that is about to die, also from a signal handler:
// it allocates nothing, and waits a short while for the log's lock, then
// writes anyway, so a fault inside the logger cannot hang it.
void logPrintFatal(const char* msg);

// The entry line for a message at the given local time parts.
std::string logLine(int year, int month, int day, int hour, int min, int sec, std::string_view msg);

// The log directory: LOCALAPPDATA\Quorvane, or the data directory when
// LOCALAPPDATA is empty. On Linux $XDG_STATE_HOME/Quorvane (~/.local/state/Quorvane)
// takes the place of the data directory.
std::string logDir();

// Moves a log file over 1 MiB aside to print-agent-log.txt.old and directs the
// logger to print-agent-log.txt. Never fails: without the file, entries go to
// the standard error stream.
void setupLog();
// The same in a given directory.
void setupLog(const std::string& dir);

// Where entries go; a test may capture them. The sink gets whole entry lines.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

}  // namespace qv
