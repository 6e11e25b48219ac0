/*
 * Implements the sock.hpp calls with Winsock. WSAStartup runs once, on the first listen or
 * connect. The listener and connecting sockets block, while each accepted socket is made
 * non-blocking. That way sockRecv and sockSend return at once, and sockWait with WSAPoll does the
 * waiting. Sizes above 0x40000000 are cut to fit Winsock's int lengths.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "agent/main/sock.hpp"
#include "agent/win/syserr.hpp"

namespace qv {

namespace {

SOCKET h(Sock s) { return static_cast<SOCKET>(s); }

// call_once keeps concurrent first callers from starting Winsock twice.
void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

void nonBlocking(SOCKET s) {
  // FIONBIO with a nonzero value puts the socket in non-blocking mode.
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

std::uint32_t sockLastError() { return static_cast<std::uint32_t>(WSAGetLastError()); }

Err sockListen(const std::string& address, int port, Sock& out, int& boundPort) {
  // Winsock must be started before the first socket call.
  startup();
  std::string where = "listen tcp " + address + ":" + std::to_string(port) + ": ";
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return Err(where + "bad address");
  // WSA_FLAG_NO_HANDLE_INHERIT: the service process starts no children, but
  // nothing it holds should leak into one.
  SOCKET l = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (l == INVALID_SOCKET) return Err(where + "socket: " + sysErrorText(sockLastError()));
  // Neither SO_REUSEADDR nor SO_EXCLUSIVEADDRUSE: without options Windows
  // refuses a second bind of the same address and port, while a port whose
  // last owner has just ended can be bound again at once.
  const char* step = nullptr;
  if (::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    step = "bind: ";
  else if (::listen(l, SOMAXCONN) != 0)
    step = "listen: ";
  if (step) {
    Err e(where + step + sysErrorText(sockLastError()));
    ::closesocket(l);
    return e;
  }
  // With port 0 the system chooses, and getsockname reads back the port actually bound.
  int len = sizeof sa;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  boundPort = ntohs(sa.sin_port);
  out = static_cast<Sock>(l);
  return {};
}

Sock sockAccept(Sock listener, Err& err, bool& temporary) {
  // Blocks until a connection arrives.
  SOCKET c = ::accept(h(listener), nullptr, nullptr);
  if (c != INVALID_SOCKET) {
    // The connection itself is made non-blocking, because sockRecv and sockSend here pass no flag
    // for single calls.
    nonBlocking(c);
    BOOL on = TRUE;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<Sock>(c);
  }
  int e = WSAGetLastError();
  // These errors leave the listener usable, so the caller may keep accepting; any other error
  // stops it.
  temporary = e == WSAEMFILE || e == WSAENOBUFS || e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAEINTR ||
              e == WSAEWOULDBLOCK || e == WSAENETDOWN;
  err = Err("accept tcp: " + sysErrorText(static_cast<std::uint32_t>(e)));
  return kNoSock;
}

bool sockWait(Sock s, bool forWrite, SockClock::time_point deadline) {
  for (;;) {
    WSAPOLLFD p{h(s), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
    int r = ::WSAPoll(&p, 1, sockMsUntil(deadline));
    if (r > 0) return true;  // readiness, a hang-up or an error: the next call tells
    // A failed poll ends the wait at once, as not ready.
    if (r < 0) return false;
    // A time-out before the deadline, from rounding, polls again.
    if (SockClock::now() >= deadline) return false;
  }
}

long sockRecv(Sock s, char* buf, std::size_t size) {
  // Capping at 0x40000000 keeps the length within int; a larger request just reads less, and the
  // caller asks again.
  int n = ::recv(h(s), buf, static_cast<int>(size > 0x40000000 ? 0x40000000 : size), 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

long sockSend(Sock s, const char* buf, std::size_t size) {
  int n = ::send(h(s), buf, static_cast<int>(size > 0x40000000 ? 0x40000000 : size), 0);
  if (n >= 0) return n;
  // WSAEWOULDBLOCK means the send buffer is full, reported as 0 bytes sent, as on POSIX.
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void sockShutdownSend(Sock s) { ::shutdown(h(s), SD_SEND); }
void sockShutdownBoth(Sock s) { ::shutdown(h(s), SD_BOTH); }
void sockClose(Sock s) { ::closesocket(h(s)); }

std::string sockPeer(Sock s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  // Only IPv4 peers are shown; anything else gives "?".
  if (::getpeername(h(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return "?";
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) return "?";
  return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

Sock sockConnect(const std::string& address, int port) {
  startup();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return kNoSock;
  SOCKET c = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (c == INVALID_SOCKET) return kNoSock;
  // connect blocks until the connection is made or fails; on failure the socket is closed.
  if (::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::closesocket(c);
    return kNoSock;
  }
  return static_cast<Sock>(c);
}

}  // namespace qv
