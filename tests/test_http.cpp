/*
 * Runs the agent over real loopback connections through TestAgent and the test client helpers. The
 * tests cover keep-alive, HEAD and pipelining; the Host rules of the protocol layer and of the
 * gate; limits on head size and head and idle time; bodies sent chunked, after 100 Continue or
 * never read; a route that throws; a second bind of the port; and heads a web page could send.
 * ReplyHeads checks replyHead and refusal as bytes. The Sockets tests drive the sock helpers
 * directly on one connected pair, covering sends that take several rounds, deadlines, a closed
 * peer and, on POSIX, signals that interrupt blocked calls.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "agent/main/http_reply.hpp"
#include "agent/main/log.hpp"
#include "agent/main/sock.hpp"
#include "http_client.hpp"
#include "test_agent.hpp"
#include "test_util.hpp"

using namespace std::chrono_literals;

namespace {

// The exact hello reply without a key; the Content-Length checks compare against its size.
const std::string helloBody = std::string("{\"app\":\"quorvane-agent\",\"key\":false,\"os\":\"") +
                              (QV_IS_WINDOWS ? "windows" : "linux") + "\",\"ver\":\"1.0.0\"}\n";

// Routes of the tests' own: one echoes the body, one fails.
void testRoutes(qv::Service& s) {
  // Reads the body to its end: next returns an empty view both at the end and on error, and err
  // tells the two apart.
  s.front.route("/echo", [](qv::Response& res, qv::Request& req) {
    qv::Err err;
    std::string all;
    for (std::string_view piece; !(piece = req.body->next(err)).empty();) all.append(piece);
    res.write(err ? "error" : all);
  });
  // Throws out of the handler, so the server's handling of an exception from a route can be
  // tested.
  s.front.route("/fault", [](qv::Response&, qv::Request&) -> void { throw std::runtime_error("boom"); });
}

}  // namespace

TEST(Http, HelloOverLoopback) {
  TestAgent agent;
  auto r = roundTrip(agent.port(), makeRequest("GET", "/v1/hello", agent.port()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, helloBody);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(helloBody.size()));
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

TEST(Http, KeepAliveHeadAndPipelining) {
  TestAgent agent;
  RawClient c(agent.port());
  c.send(makeRequest("HEAD", "/v1/hello", agent.port()));
  // read(true) is used for the reply to HEAD, whose Content-Length is the GET body's size although
  // no body follows.
  auto head = c.read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(helloBody.size()));
  EXPECT_TRUE(head.body.empty());
  // Two requests in one write: both answered in order on the same connection.
  c.send(makeRequest("GET", "/v1/hello", agent.port()) + makeRequest("GET", "/nowhere", agent.port()));
  EXPECT_EQ(c.read().body, helloBody);
  auto second = c.read();
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.body, "404 page not found\n");
}

// HTTP/1.1 needs exactly one Host, so a missing or repeated one is a 400 from the protocol layer;
// 1.0 may omit it, and then the gate sees no host and answers 421. An absolute-form target's
// authority is used in place of the Host header, so a foreign Host there is ignored and a foreign
// authority in the target is refused.
TEST(Http, HostRulesOfTheProtocolLayerAndTheGate) {
  TestAgent agent;
  std::string port = std::to_string(agent.port());
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"1.1 without Host", "GET /v1/hello HTTP/1.1\r\n\r\n", 400},
      {"two Host headers", "GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: localhost:" + port + "\r\n\r\n", 400},
      {"1.0 without Host", "GET /v1/hello HTTP/1.0\r\n\r\n", 421},
      {"1.0 with Host", "GET /v1/hello HTTP/1.0\r\nHost: localhost:" + port + "\r\n\r\n", 200},
      {"empty Host", "GET /v1/hello HTTP/1.1\r\nHost:\r\n\r\n", 421},
      {"absolute target names the host",
       "GET http://localhost:" + port + "/v1/hello HTTP/1.1\r\nHost: evil.example\r\n\r\n", 200},
      {"absolute target with a foreign host",
       "GET http://evil.example/v1/hello HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 421},
      {"broken request line", "GET\r\n\r\n", 400},
      {"bad escape in the path", "GET /v1/%zz HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 400},
      {"any method token", "PURGE /v1/hello HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    auto r = roundTrip(agent.port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    // Gate refusals carry none of the headers that routed replies have.
    if (c.status == 421) {
      EXPECT_FALSE(r.has("Cache-Control")) << c.what;
    }
  }
  // Characters no Host header may hold.
  for (char bad : std::string("\"<>\\^`{|}\x7f\x01", 11)) {
    // Each of these 11 characters, including DEL and 0x01, makes the Host field malformed, so the
    // reply is 400 and not the gate's 421.
    auto r = roundTrip(agent.port(), "GET /v1/hello HTTP/1.1\r\nHost: localhost:" + port + std::string(1, bad) + "\r\n\r\n");
    EXPECT_EQ(r.status, 400) << "Host with character " << int(bad);
  }
}

// maxHead is set to 8 KiB, so a 16 KiB header overflows it with 431, and a new connection is still
// served afterwards.
TEST(Http, OverlongHeadIsRefusedAndTheServiceGoesOn) {
  qv::HttpLimits limits;
  limits.maxHead = 8 * 1024;
  TestAgent agent(kTestKey, limits);
  auto r = roundTrip(agent.port(), makeRequest("GET", "/v1/hello", agent.port(),
                                               "X-Pad: " + std::string(16 * 1024, 'a') + "\r\n"));
  EXPECT_EQ(r.status, 431);
  EXPECT_EQ(roundTrip(agent.port(), makeRequest("GET", "/v1/hello", agent.port())).status, 200);
}

// head bounds how long a request head may take to arrive and idle how long a kept-alive connection
// may wait between requests; both are 300 ms here.
TEST(Http, SlowHeadAndIdleConnectionsAreClosed) {
  qv::HttpLimits limits;
  limits.head = 300ms;
  limits.idle = 300ms;
  TestAgent agent(kTestKey, limits);
  RawClient slow(agent.port());
  slow.send("GET /v1/hel");
  // Meanwhile others are served.
  EXPECT_EQ(roundTrip(agent.port(), makeRequest("GET", "/v1/hello", agent.port())).status, 200);
  // The slow client never finishes its request line, so the head limit closes it well within 3 s.
  EXPECT_TRUE(slow.closedWithin(3s));

  RawClient idle(agent.port());
  idle.send(makeRequest("GET", "/v1/hello", agent.port()));
  EXPECT_EQ(idle.read().status, 200);
  // After its reply this connection sits idle, and the idle limit closes it.
  EXPECT_TRUE(idle.closedWithin(3s));
}

TEST(Http, AHeadInPiecesIsRead) {
  // Each piece arrives on its own; the parser asks for more after each.
  TestAgent agent;
  const std::string request = makeRequest("GET", "/v1/hello", agent.port());
  RawClient c(agent.port());
  // Cut within the method, within a field, and between the two line feeds that end it.
  const std::vector<std::size_t> cuts = {0, 3, 17, request.size() - 2, request.size()};
  // Four pieces: bytes 0 to 3, 3 to 17, 17 to size − 2 and the last two bytes; the 50 ms pause
  // after each keeps them apart in time.
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    c.send(request.substr(cuts[i], cuts[i + 1] - cuts[i]));
    std::this_thread::sleep_for(50ms);
  }
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, helloBody);
}

TEST(Http, KeepAliveOutlivesTheFirstHeadsLimit) {
  // The limit on the first head counts from the accept; a later request
  // counts from the end of the one before it.
  qv::HttpLimits limits;
  limits.head = 300ms;
  limits.idle = 10s;
  TestAgent agent(kTestKey, limits);
  RawClient c(agent.port());
  for (int i = 0; i < 3; ++i) {
    // Each pause is longer than head (400 ms > 300 ms) but far shorter than idle, so only a head
    // limit still counted from the accept could close the connection.
    if (i) std::this_thread::sleep_for(400ms);
    c.send(makeRequest("GET", "/v1/hello", agent.port()));
    EXPECT_EQ(c.read().status, 200) << "request " << i;
  }
}

TEST(Http, BodiesExpectContinueAndUnreadBodies) {
  TestAgent agent(kTestKey, {}, testRoutes);
  int port = agent.port();
  // Chunked body read by the route.
  auto r = roundTrip(port, "POST /echo HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  // Chunks of 3 and 2 bytes, then the zero-size chunk, make the body abcde.
  EXPECT_EQ(r.body, "abcde");

  // A client that waits for 100 Continue before it sends the body.
  RawClient c(port);
  c.send(makeRequest("POST", "/echo", port, "Expect: 100-continue\r\nContent-Length: 5\r\n").substr(0));
  auto interim = c.read();
  // The interim 100 reply arrives first, and only then does the client send the 5 body bytes.
  EXPECT_EQ(interim.status, 100);
  c.send("hello");
  auto echoed = c.read();
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, "hello");

  // A route that does not read the body: a small body is dropped and the connection stays.
  RawClient k(port);
  // The route ignores the 7-byte body; the server must drain it so the pipelined GET after it is
  // parsed from the right place.
  k.send(makeRequest("POST", "/v1/hello", port, "", "ignored") + makeRequest("GET", "/v1/hello", port));
  EXPECT_EQ(k.read().body, helloBody);
  EXPECT_EQ(k.read().body, helloBody);

  // A large unread body closes the connection after the reply.
  RawClient big(port);
  // Content-Length announces 100,000,000 bytes but only 1 MiB is sent; the reply says the
  // connection will not be kept, and the server closes it without reading the rest.
  big.send("POST /v1/hello HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\nContent-Length: 100000000\r\n\r\n" +
           std::string(1 << 20, 'x'));
  auto reply = big.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.keepAlive);
  EXPECT_TRUE(big.closedWithin(5s));
}

TEST(Http, AFaultInARouteEndsOnlyThatRequest) {
  LogCapture log;
  TestAgent agent(kTestKey, {}, testRoutes);
  RawClient c(agent.port());
  c.send(makeRequest("GET", "/fault", agent.port()));
  // No reply comes for the throwing route (read gives status 0), the exception's text reaches the
  // log, and the server goes on serving new connections.
  EXPECT_EQ(c.read().status, 0);
  EXPECT_NE(log.text().find("boom"), std::string::npos) << log.text();
  EXPECT_EQ(roundTrip(agent.port(), makeRequest("GET", "/v1/hello", agent.port())).status, 200);
}

TEST(Http, ASecondListenerOnThePortFails) {
  TestAgent agent;
  qv::HttpServer second([](qv::Response&, qv::Request&) {});
  // The port TestAgent is bound to is taken, so listen fails, and its error names the address and
  // the bind step.
  qv::Err e = second.listen("127.0.0.1", agent.port());
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("listen tcp 127.0.0.1:" + std::to_string(agent.port()) + ": bind: "), std::string::npos)
      << e.text();
}

// Heads that a web page can send to the agent. Each gets its reply, and the
// same server answers afterwards.
TEST(Http, HostileHeadsGetTheirReply) {
  TestAgent agent;
  int port = agent.port();
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A head of exactly n bytes, blank line included: a GET of /v1/hello with padding.
  auto headOf = [&](std::size_t n) {
    std::string start = "GET /v1/hello HTTP/1.1\r\n" + host + "X-Pad: ";
    return start + std::string(n - start.size() - 4, 'p') + "\r\n\r\n";
  };
  std::string manyHeaders;
  // 10000 + i with its first digit dropped gives 0000 to 9999, so the names X-0000 to X-9999 are
  // distinct, about 110 KB of head in all.
  for (int i = 0; i < 10000; ++i) manyHeaders += "X-" + std::to_string(10000 + i).substr(1) + ": 1\r\n";
  // The redirect must carry these 70 KB and 900 KB paths in Location in full.
  std::string longPath(70 * 1024, 'a');
  std::string hugePath(900 * 1024, 'b');
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string location;
  } cases[] = {
      {"one 70 KB header", makeRequest("GET", "/v1/hello", port, "X-Long: " + std::string(70 * 1024, 'x') + "\r\n"),
       200, ""},
      {"a 900 KB query", makeRequest("GET", "/v1/hello?q=" + std::string(900 * 1024, 'q'), port), 200, ""},
      {"a 70 KB unclean path", makeRequest("GET", "//" + longPath + "?x=1", port), 301, "/" + longPath + "?x=1"},
      {"a 900 KB unclean path", makeRequest("GET", "/./" + hugePath, port), 301, "/" + hugePath},
      {"a head of exactly 1 MiB", headOf(1 << 20), 200, ""},
      {"a head of 1 MiB + 1", headOf((1 << 20) + 1), 431, ""},
      {"10,000 headers of 10 bytes", makeRequest("GET", "/v1/hello", port, manyHeaders), 200, ""},
      {"a header line without a colon", makeRequest("GET", "/v1/hello", port, "NoColonHere\r\n"), 400, ""},
  };
  // The cases show a default head limit of exactly 1 MiB, blank line included: a 900 KB query, a
  // 70 KB header line and 10,000 headers all fit under it. After each case a fresh request must
  // still get the plain hello.
  for (const auto& c : cases) {
    auto r = roundTrip(port, c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (!c.location.empty()) {
      EXPECT_TRUE(r.header("Location") == c.location) << c.what;
    }
    EXPECT_EQ(roundTrip(port, makeRequest("GET", "/v1/hello", port)).body, helloBody) << "after " << c.what;
  }
}

// The reply head as it goes on the wire.
TEST(Http, ReplyHeads) {
  // In these cases the headers keep their order, Connection is written only when it differs from
  // the version's default (close on 1.1, keep-alive on 1.0) and Content-Length comes last, even as
  // 0 for 204.
  const std::vector<std::pair<std::string, std::string>> h = {{"Cache-Control", "no-store"}, {"X-A", "1"}};
  struct Case {
    int status;
    unsigned version;
    bool keepAlive;
    std::size_t body;
    std::string head;
  } cases[] = {
      {200, 11, true, 5, "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nX-A: 1\r\nContent-Length: 5\r\n\r\n"},
      {404, 11, false, 0,
       "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nX-A: 1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {204, 10, true, 0,
       "HTTP/1.0 204 No Content\r\nCache-Control: no-store\r\nX-A: 1\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n"},
      {301, 10, false, 0, "HTTP/1.0 301 Moved Permanently\r\nCache-Control: no-store\r\nX-A: 1\r\nContent-Length: 0\r\n\r\n"},
      {421, 12, true, 0, "HTTP/1.2 421 Misdirected Request\r\nCache-Control: no-store\r\nX-A: 1\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::replyHead(c.status, c.version, h, c.body, c.keepAlive), c.head) << c.status;
  // The phrase of every status the agent sends.
  for (const auto& [status, phrase] : std::vector<std::pair<int, std::string>>{
           {100, "Continue"}, {200, "OK"}, {204, "No Content"}, {301, "Moved Permanently"}, {400, "Bad Request"},
           {401, "Unauthorized"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {421, "Misdirected Request"},
           {431, "Request Header Fields Too Large"}})
    EXPECT_EQ(qv::replyHead(status, 11, {}, 0, true).substr(0, 15 + phrase.size()),
              "HTTP/1.1 " + std::to_string(status) + " " + phrase + "\r\n");
  // refusal adds a plain-text body that repeats the status and phrase, 35 bytes for 431, and
  // closes the connection.
  EXPECT_EQ(qv::refusal(431, 11), "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                   "Connection: close\r\nContent-Length: 35\r\n\r\n431 Request Header Fields Too Large");
}

namespace {

// A connected pair of loopback sockets: a as a client's, b as the server's
// side of a connection.
struct SockPair {
  // Connect and accept can run on one thread because the listener's backlog holds the pending
  // connection until sockAccept takes it.
  qv::Sock listener = qv::kNoSock, a = qv::kNoSock, b = qv::kNoSock;
  SockPair() {
    int port = 0;
    EXPECT_FALSE(qv::sockListen("127.0.0.1", 0, listener, port));
    a = qv::sockConnect("127.0.0.1", port);
    qv::Err err;
    bool temporary = false;
    b = qv::sockAccept(listener, err, temporary);
    EXPECT_NE(a, qv::kNoSock);
    EXPECT_NE(b, qv::kNoSock);
  }
  ~SockPair() {
    for (qv::Sock s : {listener, a, b})
      if (s != qv::kNoSock) qv::sockClose(s);
  }
};

// Everything the socket gives until its end.
std::string readToEnd(qv::Sock s) {
  std::string got;
  std::vector<char> buf(65536);
  for (;;) {
    // A wait that times out after 10 s marks the result with <time-out>, so a stuck peer shows up
    // in the comparison instead of hanging the test.
    if (!qv::sockWait(s, false, qv::SockClock::now() + 10s)) return got + "<time-out>";
    long n = qv::sockRecv(s, buf.data(), buf.size());
    // A would-block result is not the end of the stream: wait and read again.
    if (n == qv::kWouldBlock) continue;
    // Any other non-positive result, the peer's close included, ends the read.
    if (n <= 0) return got;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

TEST(Sockets, SendAllDeliversEveryByte) {
  // The large size is more than both ends' buffers hold, and its reader starts
  // late: it goes out in several sends, with waits for room between them.
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{32} << 20}) {
    SockPair p;
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    std::string got;
    std::thread reader([&] {
      if (size > 3) std::this_thread::sleep_for(200ms);
      got = readToEnd(p.a);
    });
    EXPECT_TRUE(qv::sockSendAll(p.b, data.data(), data.size(), qv::SockClock::now() + 10s)) << size;
    // Shutting down b's sending side gives the reader its end of stream, so readToEnd returns.
    qv::sockShutdownSend(p.b);
    reader.join();
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == data) << size;
  }
}

TEST(Sockets, AWaitPastItsDeadlineEndsAtOnce) {
  SockPair p;
  auto start = qv::SockClock::now();
  // A deadline already past, or exactly now, must return false without blocking; the 2 s bound
  // catches a wait that ignored it.
  EXPECT_FALSE(qv::sockWait(p.b, false, start - 1s));
  EXPECT_FALSE(qv::sockWait(p.b, false, start));
  EXPECT_LT(qv::SockClock::now() - start, 2s);
}

TEST(Sockets, SendAllToAPeerThatReadsNothingFailsAtItsDeadline) {
  SockPair p;
  std::string data(32 << 20, 'x');
  auto start = qv::SockClock::now();
  // With nobody reading, 32 MiB fills both ends' buffers, so sockSendAll must give up, but no
  // earlier than its 300 ms deadline.
  EXPECT_FALSE(qv::sockSendAll(p.b, data.data(), data.size(), start + 300ms));
  EXPECT_GE(qv::SockClock::now() - start, 300ms);
}

TEST(Sockets, SendAllToAClosedPeerFails) {
  SockPair p;
  qv::sockClose(p.a);
  p.a = qv::kNoSock;
  std::string data(8 << 20, 'x');
  auto start = qv::SockClock::now();
  // With a's end closed the send fails on the error it gets, long before the 10 s deadline.
  EXPECT_FALSE(qv::sockSendAll(p.b, data.data(), data.size(), start + 10s));
  EXPECT_LT(qv::SockClock::now() - start, 5s) << "a failed send is no reason to wait";
}

#ifndef _WIN32
TEST(Sockets, ASignalEndsNeitherAWaitNorAnAccept) {
  // A handler without SA_RESTART: the blocked call returns EINTR.
  struct sigaction sa {}, old{};
  // sa is zero-initialised, so its flags hold no SA_RESTART and the blocked calls return EINTR;
  // the helpers must retry rather than report failure.
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  SockPair p;
  bool readable = false;
  // The signal comes 100 ms into the wait and the byte another 100 ms later; the wait must survive
  // the first and wake readable for the second.
  std::thread waiter([&] { readable = qv::sockWait(p.b, false, qv::SockClock::now() + 10s); });
  std::this_thread::sleep_for(100ms);
  pthread_kill(waiter.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(100ms);
  qv::sockSendAll(p.a, "x", 1, qv::SockClock::now() + 1s);
  waiter.join();
  EXPECT_TRUE(readable);

  int port = 0;
  qv::Sock listener = qv::kNoSock;
  ASSERT_FALSE(qv::sockListen("127.0.0.1", 0, listener, port));
  qv::Sock accepted = qv::kNoSock;
  // The same sequence for an accept blocked on the listener: interrupted first, then a real
  // connection must still be accepted.
  std::thread acceptor([&] {
    qv::Err err;
    bool temporary = false;
    accepted = qv::sockAccept(listener, err, temporary);
  });
  std::this_thread::sleep_for(100ms);
  pthread_kill(acceptor.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(100ms);
  qv::Sock c = qv::sockConnect("127.0.0.1", port);
  acceptor.join();
  EXPECT_NE(accepted, qv::kNoSock);
  for (qv::Sock s : {listener, accepted, c})
    if (s != qv::kNoSock) qv::sockClose(s);
  // Restores the previous SIGUSR1 disposition for the rest of the process.
  sigaction(SIGUSR1, &old, nullptr);
}
#endif
