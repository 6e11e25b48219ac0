/*
 * Starts the executable given with the single argument -child through posix_spawn, with its
 * standard streams on /dev/null, and then waits for it to end; selfPath supplies that path from
 * /proc/self/exe.
 */
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/hide_windows/start_child.hpp"
#include "agent/win/syserr.hpp"

extern char** environ;

namespace qv {

std::string selfPath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no terminator, and a result that fills the whole buffer may have been cut short,
  // so that case gives "".
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

ChildEnd runChild(const std::string& exe) {
  ChildEnd end;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
  std::string arg0 = exe, arg1 = "-child";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // An empty path fails as ENOENT without spawning anything.
  int rc = exe.empty() ? ENOENT : posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    end.startError = "fork/exec " + exe + ": " + sysErrorText(static_cast<std::uint32_t>(rc));
    return end;
  }
  end.started = true;
  int status = 0;
  // The wait is retried whenever a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    end.signaled = true;
    end.signal = WTERMSIG(status);
  } else {
    end.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
  return end;
}

}  // namespace qv
