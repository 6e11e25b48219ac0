/*
 * Implements the sock.hpp calls with BSD sockets. Sockets stay in blocking mode. sockRecv and
 * sockSend make single non-blocking calls with MSG_DONTWAIT, and callers pair them with sockWait,
 * which polls until readiness or the deadline. Every socket is opened with SOCK_CLOEXEC, and EINTR
 * is retried throughout.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "agent/main/sock.hpp"
#include "agent/win/syserr.hpp"

namespace qv {

namespace {

int fd(Sock s) { return static_cast<int>(s); }

}  // namespace

std::uint32_t sockLastError() { return static_cast<std::uint32_t>(errno); }

Err sockListen(const std::string& address, int port, Sock& out, int& boundPort) {
  std::string where = "listen tcp " + address + ":" + std::to_string(port) + ": ";
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return Err(where + "bad address");
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0) return Err(where + "socket: " + sysErrorText(sockLastError()));
  int on = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const char* step = nullptr;
  if (::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    step = "bind: ";
  else if (::listen(l, SOMAXCONN) != 0)
    step = "listen: ";
  // The error text is taken before close, so close cannot change errno first.
  if (step) {
    Err e(where + step + sysErrorText(sockLastError()));
    ::close(l);
    return e;
  }
  socklen_t len = sizeof sa;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  boundPort = ntohs(sa.sin_port);
  out = l;
  return {};
}

Sock sockAccept(Sock listener, Err& err, bool& temporary) {
  for (;;) {
    int c = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      int on = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return c;
    }
    int e = errno;
    if (e == EINTR) continue;
    // These errors leave the listener usable, so the caller may keep accepting; any other error
    // stops it.
    temporary = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == ECONNABORTED || e == EAGAIN ||
                e == EPROTO || e == EPERM;
    err = Err("accept tcp: " + sysErrorText(static_cast<std::uint32_t>(e)));
    return kNoSock;
  }
}

bool sockWait(Sock s, bool forWrite, SockClock::time_point deadline) {
  for (;;) {
    pollfd p{fd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, sockMsUntil(deadline));
    if (r > 0) return true;  // readiness, a hang-up or an error: the next call tells
    if (r == 0) {
      if (SockClock::now() >= deadline) return false;
      continue;  // woken a little early by rounding
    }
    // After EINTR the poll runs again with the time then left.
    if (errno != EINTR) return false;
  }
}

long sockRecv(Sock s, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd(s), buf, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    if (errno != EINTR) return -1;
  }
}

long sockSend(Sock s, const char* buf, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the failure comes back as -1.
    ssize_t n = ::send(fd(s), buf, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

void sockShutdownSend(Sock s) { ::shutdown(fd(s), SHUT_WR); }
void sockShutdownBoth(Sock s) { ::shutdown(fd(s), SHUT_RDWR); }
void sockClose(Sock s) { ::close(fd(s)); }

std::string sockPeer(Sock s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // Only IPv4 peers are shown; anything else gives "?".
  if (::getpeername(fd(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return "?";
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) return "?";
  return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

Sock sockConnect(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return kNoSock;
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0) return kNoSock;
  // connect blocks until the connection is made or fails; on failure the socket is closed.
  if (::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(c);
    return kNoSock;
  }
  return c;
}

}  // namespace qv
