#pragma once
// The HTTP/1.x server: one thread accepts, each connection is served on a
// thread of its own with blocking sockets and one deadline per phase.
// Requests malformed at the protocol level are answered here and never reach
// the handler. Nothing a peer sends can end the process: a fault while
// serving a connection closes that connection and writes one log line.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/win/err.hpp"
#include "agent/main/http.hpp"

namespace qv {

struct HttpLimits {
  std::chrono::milliseconds head{10'000};     // the request head, from the start of reading it
  std::chrono::milliseconds request{60'000};  // the whole request, body included
  std::chrono::milliseconds reply{60'000};    // writing the reply, from the head having been read
  std::chrono::milliseconds idle{60'000};     // a keep-alive connection waiting for its next request
  std::size_t maxHead = 1 << 20;
  // Connections open at once. At the cap the oldest connections that wait
  // for a request are closed to make room; when none waits, new ones stay in
  // the listen backlog until one ends.
  int maxConnections = 1024;
};

class HttpServer {
public:
  using Handler = std::function<void(Response&, Request&)>;

  HttpServer(Handler handler, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listener on the IPv4 address and port (0: any free port).
  Err listen(const std::string& address, int port);
  int port() const;
  // Accepts and serves until the listener fails or stop is called; returns
  // the error that ended serving.
  Err run();
  // Ends run (tests); connections already open finish on their own.
  void stop();
  // Connections open right now.
  int connections() const;

  // Serves one connection on a socket that is already connected (a socket
  // pair in tests and fuzzing), on the calling thread, then closes it.
  static void serveSocket(std::intptr_t fd, Handler handler, HttpLimits limits = {});

  struct Impl;  // shared with the connection threads

private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv
