#include "agent/main/crash.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "agent/main/clock.hpp"
#include "agent/main/log.hpp"

namespace qv {

// Called from signal handlers too: nothing here allocates.
[[noreturn]] void dieFatally(const char* what) {
  char msg[320];
  std::snprintf(msg, sizeof msg, "fatal: %.280s - process ends", what);
  logPrintFatal(msg);
  std::_Exit(kCrashExit);
}

namespace {

[[noreturn]] void onTerminate() {
  std::string what = "terminate";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what += ": ";
      what += x.what();
    } catch (...) {
      what += ": unknown exception";
    }
  }
  dieFatally(what.c_str());
}

}  // namespace

void armPlatformGuards();

void armCrashGuards() {
  // The time zone is read now, not for the first time inside a signal handler.
  localNow();
  std::set_terminate(onTerminate);
  armPlatformGuards();
}

}  // namespace qv
