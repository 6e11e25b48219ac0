/*
 * POSIX versions of the whole-file helpers, with errors turned into Err texts of operation, path
 * and system message. AppendFile and moveAsideUnlessOpen cooperate through flock. Each holder
 * keeps a shared lock on its open file, and a move first needs an exclusive non-blocking lock. So
 * a file is renamed only while no holder has it open.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/main/files.hpp"
#include "agent/win/syserr.hpp"

namespace qv {

namespace {

// Builds texts such as "open /some/path: " followed by the system's text for the errno value.
Err fail(const char* op, const std::string& path, int code) {
  return Err(std::string(op) + " " + path + ": " + sysErrorText(static_cast<std::uint32_t>(code)));
}

}  // namespace

Err readFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open", path, errno);
  // out is cleared only after a successful open, so a failed open leaves it as it was; a failed
  // read leaves the bytes read so far.
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      // A read interrupted by a signal is simply retried.
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return fail("read", path, code);
    }
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return {};
}

Err writeFile(const std::string& path, const std::string& data, bool secret) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) return fail("open", path, errno);
  if (secret) ::fchmod(fd, 0600);  // an existing file keeps its mode otherwise
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t put = ::write(fd, data.data() + off, data.size() - off);
    if (put < 0 && errno == EINTR) continue;
    // A write that returns 0 would loop forever; it is reported with EIO, since errno is not set
    // then.
    if (put <= 0) {
      int code = put < 0 ? errno : EIO;
      ::close(fd);
      return fail("write", path, code);
    }
    off += static_cast<std::size_t>(put);
  }
  // A failing close is reported too, as its own "close" error.
  if (::close(fd) != 0) return fail("close", path, errno);
  return {};
}

void makeDirs(const std::string& path) {
  // Starting at 1 skips the leading "/" of an absolute path: "/a/b" makes "/a", then "/a/b". mkdir
  // failures, such as an existing directory, are ignored.
  for (std::size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

long long fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool moveAsideUnlessOpen(const std::string& from, const std::string& to) {
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // No holder's shared lock may stand: then nobody writes to it but us.
  bool moved = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::rename(from.c_str(), to.c_str()) == 0;
  ::close(fd);
  return moved;
}

bool AppendFile::open(const std::string& path) {
  // Five attempts bound the retries when the file keeps being moved aside between open and lock.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A failed open is not retried.
    if (fd < 0) return false;
    // The shared lock of a holder. Another process may have moved the file
    // aside between the open and the lock: then open the new one.
    struct stat held, named;
    // The same device and inode on the handle and on the path show the locked file is still the
    // one the name points to.
    if (::flock(fd, LOCK_SH) != 0 || ::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    if (handle_ >= 0) ::close(static_cast<int>(handle_));  // a second open replaces the first
    handle_ = fd;
    return true;
  }
  return false;
}

void AppendFile::write(std::string_view data) const {
  // O_APPEND puts each write at the current end even with other writers; the result is discarded.
  if (handle_ >= 0) [[maybe_unused]] auto n = ::write(static_cast<int>(handle_), data.data(), data.size());
}

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace qv
