/*
 * Starts the executable given with the argument -child through CreateProcessW, with no window or
 * console and its standard handles on the NUL device, then waits for its exit code; selfPath
 * supplies the path from the module's file name.
 */
#include <windows.h>

#include <vector>

#include "agent/hide_windows/start_child.hpp"
#include "agent/win/syserr.hpp"
#include "agent/win/wide.hpp"

namespace qv {

std::string selfPath() {
  std::u16string buf(512, u'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buf.data()), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result that fills the buffer may be truncated, so the buffer doubles from 512 up to 32768
    // characters before giving up with "".
    if (n < buf.size()) return u16(std::u16string_view(buf.data(), n));
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

ChildEnd runChild(const std::string& exe) {
  ChildEnd end;
  // The command line: the quoted path, then the one argument.
  WStr cmd = w("\"" + exe + "\" -child");
  WStr app = w(exe);
  if (exe.empty() || cmd.null() || app.null()) {
    end.startError = sysErrorText(ERROR_FILE_NOT_FOUND);
    return end;
  }
  std::u16string line = cmd.str();

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // The handle is inheritable so the child can take it as its standard handles; the parent closes
  // its own copy once the child has been created.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  // No busy cursor while the child starts: it never shows a window.
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul;
  // The child inherits the null device's handle and nothing else.
  SIZE_T listSize = 0;
  // This first call only reports the size the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listBuf(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.data());
  // When the list cannot be built, the child is still started, but its inheritance is not narrowed
  // to this one handle.
  bool haveList = nul != INVALID_HANDLE_VALUE && listSize > 0 &&
                  InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul, sizeof nul, nullptr,
                                            nullptr);
  DWORD flags = CREATE_NO_WINDOW;
  if (haveList) {
    si.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(reinterpret_cast<const wchar_t*>(app.get()), reinterpret_cast<wchar_t*>(line.data()),
                           nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD startCode = ok ? 0 : GetLastError();
  if (haveList) DeleteProcThreadAttributeList(list);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    end.startError = sysErrorText(startCode);
    return end;
  }
  end.started = true;
  // The thread handle is not needed; the process handle is kept to wait for the exit code.
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  end.code = code;
  return end;
}

}  // namespace qv
