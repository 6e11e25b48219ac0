#include <windows.h>

#include <csignal>
#include <cstdio>

#include "agent/main/crash.hpp"

namespace qv {

namespace {

extern "C" void onAbort(int) { dieFatally("abort"); }

LONG WINAPI onException(EXCEPTION_POINTERS* info) {
  char what[64];
  std::snprintf(what, sizeof what, "exception 0x%08lx",
                info && info->ExceptionRecord ? static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode) : 0ul);
  dieFatally(what);
}

}  // namespace

void armPlatformGuards() {
  // No "program has stopped working" box, no critical-error or missing-file
  // box: a process of the graphical subsystem with no window must never wait
  // on a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // The C runtime's abort message box and fault report, where the runtime has
  // the switch (the system msvcrt.dll may not).
  using SetAbortBehavior = unsigned(__cdecl*)(unsigned, unsigned);
  if (HMODULE crt = GetModuleHandleW(L"msvcrt.dll")) {
    auto set = reinterpret_cast<SetAbortBehavior>(
        reinterpret_cast<void*>(GetProcAddress(crt, "_set_abort_behavior")));
    if (set) set(0, 0x1 /* _WRITE_ABORT_MSG */ | 0x2 /* _CALL_REPORTFAULT */);
  }
  std::signal(SIGABRT, onAbort);
  SetUnhandledExceptionFilter(onException);
}

}  // namespace qv
