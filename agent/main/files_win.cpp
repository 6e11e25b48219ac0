/*
 * Windows versions of the whole-file helpers. Each converts the path to UTF-16 with w and reports
 * a failed conversion as ERROR_INVALID_NAME. Sharing modes replace the POSIX locks: AppendFile
 * opens without delete sharing, so MoveFileExW in moveAsideUnlessOpen fails while any process
 * holds the file.
 */
#include <windows.h>

#include <algorithm>

#include "agent/main/files.hpp"
#include "agent/win/syserr.hpp"
#include "agent/win/wide.hpp"

namespace qv {

namespace {

// The Windows wide APIs take wchar_t pointers, so the WStr buffer is reinterpreted for them.
const wchar_t* wp(const WStr& s) { return reinterpret_cast<const wchar_t*>(s.get()); }

Err fail(const char* op, const std::string& path, DWORD code) {
  return Err(std::string(op) + " " + path + ": " + sysErrorText(code));
}

}  // namespace

Err readFile(const std::string& path, std::string& out) {
  WStr p = w(path);
  if (p.null()) return fail("open", path, ERROR_INVALID_NAME);
  // Shared for reading and writing, so a file another process is writing, such as the log, can
  // still be read.
  HANDLE h = CreateFileW(wp(p), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open", path, GetLastError());
  out.clear();
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(h);
      return fail("read", path, code);
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  CloseHandle(h);
  return {};
}

// The secret flag is ignored here; the file gets the default security of its directory.
Err writeFile(const std::string& path, const std::string& data, bool) {
  WStr p = w(path);
  if (p.null()) return fail("open", path, ERROR_INVALID_NAME);
  HANDLE h = CreateFileW(wp(p), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open", path, GetLastError());
  std::size_t off = 0;
  while (off < data.size()) {
    DWORD put = 0;
    // Writes go in chunks of at most 1 MiB so the count fits a DWORD; 3 MiB takes three calls.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - off, 1 << 20));
    // A write of zero bytes counts as a failure, so the loop cannot spin.
    if (!WriteFile(h, data.data() + off, want, &put, nullptr) || put == 0) {
      DWORD code = GetLastError();
      CloseHandle(h);
      return fail("write", path, code);
    }
    off += put;
  }
  CloseHandle(h);
  return {};
}

void makeDirs(const std::string& path) {
  // Create each prefix in turn; existing ones fail harmlessly.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      // Skips a leading separator and a bare drive such as "C:": "C:\a\b" creates "C:\a", then
      // "C:\a\b". Existing directories make CreateDirectoryW fail, which is ignored.
      if (i == 0 || (i == 2 && path[1] == ':')) continue;
      WStr p = w(path.substr(0, i));
      if (!p.null()) CreateDirectoryW(wp(p), nullptr);
    }
  }
}

long long fileSize(const std::string& path) {
  WStr p = w(path);
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (p.null() || !GetFileAttributesExW(wp(p), GetFileExInfoStandard, &d)) return -1;
  // Joins the two 32-bit halves of the size.
  return (static_cast<long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// A file held open by another process's AppendFile is not shared for
// renaming: the move fails.
bool moveAsideUnlessOpen(const std::string& from, const std::string& to) {
  WStr a = w(from), b = w(to);
  if (a.null() || b.null()) return false;
  // MOVEFILE_REPLACE_EXISTING overwrites an existing target.
  return MoveFileExW(wp(a), wp(b), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool AppendFile::open(const std::string& path) {
  WStr p = w(path);
  if (p.null()) return false;
  // Shared for reading and writing, not for deleting or renaming: while one
  // process holds the log, no other can move it aside.
  HANDLE h = CreateFileW(wp(p), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // -1 marks an AppendFile that is not open.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // a second open replaces the first
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

void AppendFile::write(std::string_view data) const {
  if (handle_ == -1) return;
  DWORD put = 0;
  // The byte count is discarded, and a partial or failed write goes unnoticed.
  WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
}

std::string getEnv(const char* name) {
  WStr n = w(name);
  // The first call yields the size including the terminator; 0 means unset.
  DWORD size = GetEnvironmentVariableW(wp(n), nullptr, 0);
  if (size == 0) return {};
  std::u16string buf(size, u'\0');
  DWORD got = GetEnvironmentVariableW(wp(n), reinterpret_cast<wchar_t*>(buf.data()), size);
  // A successful second call returns the length without the terminator, so got >= size means the
  // value grew between the calls; "" is returned then. An empty variable also gives "".
  if (got == 0 || got >= size) return {};
  buf.resize(got);
  // u16 converts the UTF-16 value back to a narrow string.
  return u16(buf);
}

}  // namespace qv
