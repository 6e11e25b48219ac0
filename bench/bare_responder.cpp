// The floor any HTTP layer on this machine can reach: a thread per
// connection, blocking sockets, 1 MiB recv calls; reads the head and a
// Content-Length body, answers a fixed 64-byte JSON body, keeps the connection.
// Usage: bare-responder PORT
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using sock_t = SOCKET;
#define CLOSE closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
using sock_t = int;
#define CLOSE close
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// The body is exactly 64 bytes, so it matches the fixed "Content-Length: 64" in the reply; the
// static_assert below fails the build if the text changes length.
const char kBody[] = "{\"app\":\"bare-responder\",\"key\":false,\"os\":\"any\",\"ver\":\"1.0.0.0\"}\n";
static_assert(sizeof kBody - 1 == 64, "a 64-byte body");

// Checks each line that follows a CRLF, so the request line is never taken for a header. The name
// matches without regard to case, and the value is parsed as a decimal number. Returns 0 when the
// header is absent.
std::size_t contentLength(const std::string& head) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    // Needs at least 16 bytes left, the 15-byte name plus one more, before comparing.
    if (head.size() - at > 15 && strncasecmp(head.c_str() + at, "content-length:", 15) == 0)
      return std::strtoull(head.c_str() + at + 15, nullptr, 10);
  }
  return 0;
}

void serve(sock_t c) {
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  std::string pending;
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n";
  reply += kBody;
  for (;;) {
    std::size_t end;
    // Buffers until the blank line that ends the head; a closed or failed socket ends the
    // connection.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      int n = recv(c, buf.get(), 1 << 20, 0);
      if (n <= 0) return;
      pending.append(buf.get(), n);
    }
    // The head passed on keeps its final CRLF, so the scan in contentLength also reaches the last
    // header line.
    std::size_t body = contentLength(pending.substr(0, end + 2));
    // Body bytes already buffered past the blank line. Example: with the blank line at 100 and 110
    // bytes buffered, have is 6.
    std::size_t have = pending.size() - end - 4;
    // The rest of the body is only counted, not kept, since the reply never depends on it.
    while (have < body) {
      int n = recv(c, buf.get(), 1 << 20, 0);
      if (n <= 0) return;
      have += static_cast<std::size_t>(n);
    }
    pending.erase(0, end + 4 + body);
    if (have > body) pending.clear();  // pipelined bytes past a body are not expected here
    // send may take only part of the reply, so this loops until every byte has gone out.
    for (std::size_t sent = 0; sent < reply.size();) {
      int n = send(c, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  // Listens on 18080 when no port is given.
  int port = argc > 1 ? std::atoi(argv[1]) : 18080;
  sock_t l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<unsigned short>(port));
  // Binds only the loopback address.
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(l, SOMAXCONN) != 0) {
    std::fprintf(stderr, "cannot listen on %d\n", port);
    return 1;
  }
  for (;;) {
    sock_t c = accept(l, nullptr, nullptr);
    if (c == static_cast<sock_t>(-1)) continue;
    int on = 1;
    // Nagle's algorithm is turned off, so each small reply goes out without waiting to be combined
    // with later data.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Each connection gets a detached thread, which closes its own socket when serve returns.
    std::thread([c] {
      serve(c);
      CLOSE(c);
    }).detach();
  }
}
