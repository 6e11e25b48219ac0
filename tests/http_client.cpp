/*
 * Implements the test client declared in the header. RawClient owns a loopback socket and a
 * receive buffer that lasts across read calls, so bytes after one reply stay buffered for the
 * next. read parses the status line and headers, then takes the body by Content-Length, or reads
 * to the end of the stream when there is none. roundTrip sends once on a new connection and skips
 * 1xx interim replies; makeRequest builds request text with a Host header for the port.
 */
#include "http_client.hpp"

#include <stdexcept>

#include "agent/main/http.hpp"
#include "agent/main/sock.hpp"

// Header names compare without regard to case, as HTTP requires.
bool HttpReply::has(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (qv::equalsNoCase(k, name)) return true;
  return false;
}

std::string HttpReply::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (qv::equalsNoCase(k, name)) return v;
  return {};
}

struct RawClient::Impl {
  qv::Sock sock = qv::kNoSock;
  std::string buf;  // received, not yet used

  ~Impl() {
    if (sock != qv::kNoSock) qv::sockClose(sock);
  }
  // Reads more into buf; false at the end of the stream, on a failure or past the deadline.
  bool more(qv::SockClock::time_point deadline) {
    char piece[65536];
    for (;;) {
      // Waits for the socket to be readable; a would-block result goes back to waiting until the
      // deadline.
      if (!qv::sockWait(sock, false, deadline)) return false;
      long n = qv::sockRecv(sock, piece, sizeof piece);
      if (n > 0) {
        buf.append(piece, static_cast<std::size_t>(n));
        return true;
      }
      if (n != qv::kWouldBlock) return false;
    }
  }
};

RawClient::RawClient(int port) : impl_(std::make_unique<Impl>()) {
  impl_->sock = qv::sockConnect("127.0.0.1", port);
  if (impl_->sock == qv::kNoSock) throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

RawClient::~RawClient() = default;

void RawClient::send(const std::string& bytes) {
  qv::sockSendAll(impl_->sock, bytes.data(), bytes.size(), qv::SockClock::now() + std::chrono::seconds(30));
}

HttpReply RawClient::read(bool head, std::chrono::milliseconds timeout) {
  auto deadline = qv::SockClock::now() + timeout;
  std::string& b = impl_->buf;
  std::size_t end;
  // Returns an empty reply (status 0) if the stream ends or times out before the head is complete.
  while ((end = b.find("\r\n\r\n")) == std::string::npos)
    if (!impl_->more(deadline)) return {};
  HttpReply r;
  std::string headText = b.substr(0, end + 2);
  b.erase(0, end + 4);
  std::size_t eol = headText.find("\r\n");
  std::string statusLine = headText.substr(0, eol);
  // "HTTP/1.1 200" is 12 characters, the least needed for the three-digit code read at offset 9.
  if (statusLine.size() < 12 || statusLine.compare(0, 5, "HTTP/") != 0) return {};
  bool http10 = statusLine.compare(0, 8, "HTTP/1.0") == 0;
  r.status = std::stoi(statusLine.substr(9, 3));
  // headText ends in CRLF, so every find here succeeds.
  for (std::size_t at = eol + 2; at < headText.size();) {
    std::size_t next = headText.find("\r\n", at);
    std::string line = headText.substr(at, next - at);
    at = next + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return {};
    std::size_t v = line.find_first_not_of(' ', colon + 1);
    r.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
  }
  std::string connection = r.header("Connection");
  // An HTTP/1.0 reply stays open only with an exact "keep-alive"; any other version stays open
  // unless it says "close".
  r.keepAlive = http10 ? connection == "keep-alive" : connection != "close";
  // HEAD replies and 1xx, 204 and 304 statuses never carry a body, whatever their headers say.
  bool noBody = head || r.status / 100 == 1 || r.status == 204 || r.status == 304;
  if (noBody) return r;
  if (r.has("Content-Length")) {
    std::size_t n = std::stoull(r.header("Content-Length"));
    while (b.size() < n)
      if (!impl_->more(deadline)) return {};
    r.body = b.substr(0, n);
    b.erase(0, n);
  } else {
    // Without a length, the body is everything until the server closes the connection or the
    // deadline passes.
    while (impl_->more(deadline)) {
    }
    r.body.swap(b);
    r.keepAlive = false;
  }
  return r;
}

bool RawClient::closedWithin(std::chrono::milliseconds timeout) {
  auto deadline = qv::SockClock::now() + timeout;
  for (;;) {
    if (!qv::sockWait(impl_->sock, false, deadline)) return false;
    char c[4096];
    long n = qv::sockRecv(impl_->sock, c, sizeof c);
    // 0 is an orderly close and -1 a failure. Other results, such as data or would-block, keep
    // waiting until the deadline.
    if (n == 0 || n == -1) return true;
  }
}

HttpReply roundTrip(int port, const std::string& bytes, bool head) {
  RawClient c(port);
  c.send(bytes);
  // Each read reuses the connection's buffer, so an interim reply and the final one can arrive in
  // the same packet.
  HttpReply r = c.read(head);
  while (r.status >= 100 && r.status < 200) r = c.read(head);  // interim replies
  return r;
}

std::string makeRequest(const std::string& method, const std::string& target, int port,
                        const std::string& extraHeaders, const std::string& body) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  r += extraHeaders;
  // A body always gets a length. A POST without one gets "Content-Length: 0", unless the extra
  // headers already carry that header.
  if (!body.empty() || (method == "POST" && extraHeaders.find("Content-Length") == std::string::npos))
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n" + body;
  return r;
}
