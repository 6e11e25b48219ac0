#include "agent/main/crash.hpp"

#include <cstdlib>
#include <exception>
#include <string>

#include "agent/main/log.hpp"

namespace qv {

[[noreturn]] void dieFatally(const char* what) {
  logPrintFatal(std::string("fatal: ") + what + " - process ends");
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
  std::set_terminate(onTerminate);
  armPlatformGuards();
}

}  // namespace qv
