// Raw bytes of an HTTP request through the HTTP layer and the front handler,
// over a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "agent/main/http_server.hpp"
#include "agent/main/service.hpp"
#include "support/spooler_memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 60000) return 0;  // what a socket pair holds without a reader
  static qv::MemorySpooler spooler;
  static qv::Service service(17890, "0123456789abcdef0123456789abcdef0123456789abcdef", spooler);
  static const bool discarding = (spooler.discardData(), true);
  (void)discarding;
  static const qv::Waiter noWait{[] { return std::chrono::steady_clock::time_point{}; },
                                 [](std::chrono::milliseconds) {}};
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int buf = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  if (write(fds[0], data, size) < 0) {}
  shutdown(fds[0], SHUT_WR);
  qv::HttpLimits limits;
  limits.head = limits.request = limits.reply = limits.idle = std::chrono::milliseconds(200);
  qv::HttpServer::serveSocket(fds[1], [](qv::Response& res, qv::Request& req) { service.front.handle(res, req); },
                              limits);
  char sink[4096];
  while (read(fds[0], sink, sizeof sink) > 0) {
  }
  close(fds[0]);
  (void)noWait;
  return 0;
}
