// Raw bytes of an HTTP request through the HTTP layer and the front handler,
// over a socket pair: one thread writes the input and drains the replies, the
// server reads on this one. Inputs reach past the head limit.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "agent/main/http_server.hpp"
#include "agent/main/service.hpp"
#include "support/spooler_memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::MemorySpooler spooler;
  static qv::Service service(17890, "0123456789abcdef0123456789abcdef0123456789abcdef", spooler);
  static const bool discarding = (spooler.discardData(), true);
  (void)discarding;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::thread client([&] {
    for (std::size_t off = 0; off < size;) {
      ssize_t n = send(fds[0], data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    shutdown(fds[0], SHUT_WR);
    char sink[65536];
    while (read(fds[0], sink, sizeof sink) > 0) {
    }
  });
  qv::HttpLimits limits;
  limits.head = limits.request = limits.reply = limits.idle = std::chrono::milliseconds(200);
  qv::HttpServer::serveSocket(fds[1], [](qv::Response& res, qv::Request& req) { service.front.handle(res, req); },
                              limits);
  client.join();
  close(fds[0]);
  return 0;
}
