#pragma once
// What a fatal fault does to a process: one log line if it can be written,
// then the end with kCrashExit, never with 3 (which would stop the supervisor
// for good), and never a dialog.
namespace qv {

inline constexpr int kCrashExit = 134;

// Arms the guards: terminate, abort and (Windows) unhandled exceptions and the
// system's error dialogs. Called at the start of both processes.
void armCrashGuards();

// The fatal log line and the end, for the guards.
[[noreturn]] void dieFatally(const char* what);

}  // namespace qv
