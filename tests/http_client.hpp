#pragma once
// A raw HTTP client for tests: exact bytes out, the parsed reply back.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HttpReply {
  int status = 0;  // 0: the connection ended without a reply
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keepAlive = false;

  bool has(const std::string& name) const;
  std::string header(const std::string& name) const;
};

class RawClient {
public:
  explicit RawClient(int port);
  ~RawClient();
  void send(const std::string& bytes);
  // Reads one reply; for a HEAD request pass head = true (no body follows).
  HttpReply read(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Whether the server closes the connection within the timeout.
  bool closedWithin(std::chrono::milliseconds timeout);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a connection of its own.
HttpReply roundTrip(int port, const std::string& bytes, bool head = false);

// A GET/POST request with the Host of the given port and extra header lines.
std::string makeRequest(const std::string& method, const std::string& target, int port,
                        const std::string& extraHeaders = "", const std::string& body = "");
