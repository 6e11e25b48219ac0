#include "agent/main/http_server.hpp"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/main/http_parse.hpp"
#include "agent/main/http_reply.hpp"
#include "agent/main/log.hpp"
#include "agent/main/memory.hpp"
#include "agent/main/sock.hpp"
#include "agent/main/target.hpp"
#include "agent/main/thread_start.hpp"

namespace qv {

using Clock = SockClock;
using namespace std::chrono_literals;

namespace {

// A body that the handler leaves unread is read and dropped up to this size,
// so the connection can stay open; beyond it the connection is closed.
constexpr std::size_t kDrainLimit = 256 * 1024;
// The socket is read in pieces of these sizes: the head, and a body.
constexpr std::size_t kHeadPiece = 64 * 1024;
constexpr std::size_t kBodyPiece = 256 * 1024;
// After a reply whose request body was left unread, what the client still
// sends is dropped for this long before the connection closes.
constexpr auto kLinger = 500ms;
constexpr std::size_t kLingerBytes = 64u << 20;

bool validHostHeader(std::string_view h) {
  for (char c : h) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return false;
  }
  return true;
}

class Connection;

}  // namespace

struct HttpServer::Impl {
  Handler handler;
  HttpLimits limits;
  Sock listener = kNoSock;
  int port = 0;
  std::atomic<bool> stopped{false};

  // Guards what follows: the open connections and those waiting for a request.
  std::mutex m;
  std::condition_variable ended;
  int live = 0;
  int evicting = 0;  // closed to make room, their threads not yet ended
  std::list<Connection*> waiting;  // oldest first

  Impl(Handler h, HttpLimits l) : handler(std::move(h)), limits(l) {}
  ~Impl() {
    if (listener != kNoSock) sockClose(listener);
  }

  // With the lock held: makes room for one more connection by closing the
  // oldest one that waits for a request, if any.
  void evictOldest();
};

namespace {

class Connection {
public:
  Connection(std::shared_ptr<HttpServer::Impl> server, Sock s) : server_(std::move(server)), sock_(s) {}

  // Serves requests until the connection is to end, then closes it. Nothing
  // escapes: a fault closes this connection only.
  void run(Clock::time_point accepted, bool registered) {
    registered_ = registered;
    try {
      remote_ = sockPeer(sock_);
      Clock::time_point start = accepted;
      bool first = true;
      for (;;) {
        if (!waitForRequest(first ? accepted + server_->limits.head : Clock::now() + server_->limits.idle)) break;
        if (!first) start = Clock::now();
        first = false;
        if (!serveOne(start)) break;
      }
      if (linger_) drainBeforeClose();
    } catch (const std::exception& e) {
      logPrint("http: panic serving " + remote_ + ": " + e.what());
    } catch (...) {
      logPrint("http: panic serving " + remote_ + ": unknown exception");
    }
    close();
  }

  // With the server's lock held: closes the connection's socket both ways,
  // which wakes its thread.
  void evict() {
    evicted_ = true;
    sockShutdownBoth(sock_);
  }
  // With the server's lock held.
  bool evicted() const { return evicted_; }
  std::list<Connection*>::iterator place;

private:
  // Waits until the next request's first bytes are there. Meanwhile the
  // connection counts as waiting and may be closed to make room.
  bool waitForRequest(Clock::time_point deadline) {
    if (inPos_ < in_.size()) return true;
    in_.clear();
    in_.shrink_to_fit();
    inPos_ = 0;
    // Under load the next request is often there already: take it without a wait.
    {
      char first[4096];
      long n = sockRecv(sock_, first, sizeof first);
      if (n > 0) {
        in_.assign(first, static_cast<std::size_t>(n));
        return true;
      }
      if (n != kWouldBlock) return false;
    }
    rbuf_.reset();
    if (!setWaiting(true)) return false;
    bool ready;
#ifdef _WIN32
    // A shutdown from another thread need not wake WSAPoll: look at the mark
    // now and then.
    for (;;) {
      auto slice = std::min(deadline, Clock::now() + 250ms);
      ready = sockWait(sock_, false, slice);
      if (ready || slice >= deadline || markedEvicted()) break;
    }
#else
    ready = sockWait(sock_, false, deadline);
#endif
    return setWaiting(false) && ready;
  }

  bool markedEvicted() {
    if (!registered_) return false;
    std::lock_guard<std::mutex> lk(server_->m);
    return evicted_;
  }

  // Enters or leaves the server's list of waiting connections; false once the
  // connection has been closed to make room.
  bool setWaiting(bool on) {
    if (!registered_) return true;
    auto& s = *server_;
    std::lock_guard<std::mutex> lk(s.m);
    if (evicted_) return false;
    if (on) {
      s.waiting.push_back(this);
      place = std::prev(s.waiting.end());
    } else {
      s.waiting.erase(place);
    }
    return true;
  }

  // The connection is on no list by now (waitForRequest always leaves it, or
  // was taken off), so nobody else touches the socket any more.
  void close() { sockClose(sock_); }

  // Reads more of the stream into in_; false on the deadline, the end of the
  // stream or a failure.
  bool readMore(Clock::time_point deadline) {
    if (!rbuf_) rbuf_.reset(new char[kHeadPiece]);
    for (;;) {
      long n = sockRecv(sock_, rbuf_.get(), kHeadPiece);
      if (n > 0) {
        in_.append(rbuf_.get(), static_cast<std::size_t>(n));
        return true;
      }
      if (n != kWouldBlock) return false;
      if (!sockWait(sock_, false, deadline)) return false;
    }
  }

  bool send(const std::string& data, Clock::time_point deadline) {
    return sockSendAll(sock_, data.data(), data.size(), deadline);
  }

  // After a reply to a request whose body was left unread: closing at once
  // would reset the connection and could destroy the reply before the client
  // reads it. So the sending side is shut first and what the client still
  // sends is read and dropped, for a short while.
  void drainBeforeClose() {
    sockShutdownSend(sock_);
    auto until = Clock::now() + kLinger;
    std::unique_ptr<char[]> sink(new char[kBodyPiece]);
    std::size_t dropped = 0;
    while (dropped < kLingerBytes) {
      long n = sockRecv(sock_, sink.get(), kBodyPiece);
      if (n == kWouldBlock) {
        if (!sockWait(sock_, false, until)) return;
        continue;
      }
      if (n <= 0) return;
      dropped += static_cast<std::size_t>(n);
    }
  }

  class BodyReader : public Body {
  public:
    BodyReader(Connection& c, RequestParser& p, Clock::time_point deadline, Clock::time_point replyDeadline,
               bool expect)
        : c_(c), p_(p), deadline_(deadline), replyDeadline_(replyDeadline), expectContinue_(expect) {}

    std::string_view next(Err& err) override {
      if (failed_) {
        err = Err("body read failed");
        return {};
      }
      for (;;) {
        if (p_.done()) return {};
        if (c_.inPos_ == c_.in_.size()) {
          if (expectContinue_ && !continueSent_) {
            continueSent_ = true;
            if (!c_.send("HTTP/1.1 100 Continue\r\n\r\n", replyDeadline_)) return fail(err, "write continue");
          }
          // The previous piece is no longer needed: start the buffer afresh.
          c_.in_.clear();
          c_.inPos_ = 0;
          if (c_.in_.capacity() < kBodyPiece) c_.in_.reserve(kBodyPiece);
          if (!readBody()) return fail(err, "read body");
          continue;
        }
        std::size_t taken = 0;
        auto step = p_.put(std::string_view(c_.in_).substr(c_.inPos_), taken);
        c_.inPos_ += taken;
        if (step == RequestParser::Step::Piece) return p_.piece();
        if (step == RequestParser::Step::Bad || step == RequestParser::Step::TooLarge)
          return fail(err, "read body: " + p_.error());
        if (step == RequestParser::Step::More && taken == 0 && c_.inPos_ < c_.in_.size()) {
          // A partial chunk header: keep what is there and read on.
          std::string rest = c_.in_.substr(c_.inPos_);
          c_.in_.swap(rest);
          c_.inPos_ = 0;
          if (!readBody()) return fail(err, "read body");
        }
      }
    }

    bool continueAwaited() const { return expectContinue_ && !continueSent_; }
    bool failed() const { return failed_; }

  private:
    // Receives straight into the free end of the input buffer.
    bool readBody() {
      std::string& in = c_.in_;
      for (;;) {
        std::size_t old = in.size();
        std::size_t room = std::max(in.capacity() - old, kHeadPiece);
        in.resize(old + room);
        long n = sockRecv(c_.sock_, in.data() + old, room);
        in.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) return true;
        if (n == 0) {
          // The peer ended the stream: the parser says whether that ends the body.
          return false;
        }
        if (n != kWouldBlock) return false;
        if (!sockWait(c_.sock_, false, deadline_)) return false;
      }
    }

    std::string_view fail(Err& err, std::string text) {
      failed_ = true;
      err = Err(std::move(text));
      return {};
    }

    Connection& c_;
    RequestParser& p_;
    Clock::time_point deadline_, replyDeadline_;
    bool expectContinue_;
    bool continueSent_ = false;
    bool failed_ = false;
  };

  // Answers a request that never reaches the handler; the connection ends.
  void refuse(int status, unsigned version, Clock::time_point deadline) {
    send(refusal(status, version < 10 ? 11 : version), deadline);
  }

  // Reads, handles and answers one request; false when the connection is to end.
  bool serveOne(Clock::time_point start) {
    const HttpLimits& lim = server_->limits;
    Clock::time_point headDeadline = start + lim.head;
    Clock::time_point requestDeadline = start + lim.request;
    RequestParser parser(lim.maxHead);

    // The head: what the parser has not taken yet goes to it again with what
    // arrives; it resumes its search where it stopped.
    // The limit counts the whole head, blank line included.
    std::size_t headSize = 0;
    for (;;) {
      std::size_t taken = 0;
      auto step = parser.put(std::string_view(in_).substr(inPos_), taken);
      inPos_ += taken;
      headSize += taken;
      bool tooLarge = step == RequestParser::Step::TooLarge || headSize > lim.maxHead ||
                      (step != RequestParser::Step::Head && headSize + (in_.size() - inPos_) > lim.maxHead);
      if (tooLarge) {
        refuse(431, 11, Clock::now() + lim.reply);
        return false;
      }
      if (step == RequestParser::Step::Head) break;
      if (step == RequestParser::Step::Bad) {
        refuse(400, 11, Clock::now() + lim.reply);
        return false;
      }
      if (!readMore(headDeadline)) return false;
    }
    // What follows the head stays; the head's memory goes.
    if (inPos_ > 0) {
      std::string rest = in_.substr(inPos_);
      in_.swap(rest);
      inPos_ = 0;
    }
    rbuf_.reset();

    Clock::time_point replyDeadline = Clock::now() + lim.reply;
    RequestHead& head = parser.head();
    unsigned version = head.version;

    Request req;
    req.method = std::move(head.method);
    req.target = std::move(head.target);
    req.headers = std::move(head.headers);
    int hostCount = 0;
    std::string hostHeader;
    for (const auto& [k, v] : req.headers) {
      if (equalsNoCase(k, "Host")) {
        ++hostCount;
        hostHeader = v;
      }
    }
    auto target = parseTarget(req.target);
    bool bad = !target || hostCount > 1 || (version >= 11 && hostCount == 0) || !validHostHeader(hostHeader);
    if (bad) {
      refuse(400, version, replyDeadline);
      return false;
    }
    req.path = target->path;
    req.query = target->query;
    req.host = target->absolute ? target->authority : hostHeader;
    bool expect = version >= 11 && equalsNoCase(req.header("Expect"), "100-continue");
    BodyReader body(*this, parser, requestDeadline, replyDeadline, expect);
    req.body = &body;

    Response res;
    try {
      server_->handler(res, req);
    } catch (const std::exception& e) {
      logPrint("http: panic serving " + remote_ + ": " + e.what());
      return false;
    } catch (...) {
      logPrint("http: panic serving " + remote_ + ": unknown exception");
      return false;
    }

    bool keepAlive = head.keepAlive;
    if (!parser.done()) {
      if (body.continueAwaited() || body.failed()) {
        keepAlive = false;
      } else {
        // Drop a small unread body so the connection can go on.
        std::size_t dropped = 0;
        Err err;
        while (!parser.done() && dropped <= kDrainLimit) {
          std::string_view piece = body.next(err);
          if (piece.empty()) break;
          dropped += piece.size();
        }
        if (!parser.done()) keepAlive = false;
      }
      linger_ = !keepAlive;
    }
    if (inPos_ == in_.size() && in_.capacity() > kHeadPiece) {
      in_.clear();
      in_.shrink_to_fit();
      inPos_ = 0;
    }
    if (Clock::now() >= replyDeadline) return false;

    int status = res.status == 0 ? 200 : res.status;
    std::string out = replyHead(status, version < 10 ? 10 : version, res.headers, res.body.size(), keepAlive);
    bool ok;
    if (req.method == "HEAD") {
      ok = send(out, replyDeadline);
    } else if (res.body.size() <= kHeadPiece) {
      out += res.body;
      ok = send(out, replyDeadline);
    } else {
      ok = send(out, replyDeadline) && send(res.body, replyDeadline);
    }
    return ok && keepAlive;
  }

  std::shared_ptr<HttpServer::Impl> server_;
  Sock sock_;
  bool registered_ = false;
  bool evicted_ = false;  // guarded by the server's lock
  std::string in_;        // received, not yet parsed from inPos_ on
  std::size_t inPos_ = 0;
  std::unique_ptr<char[]> rbuf_;
  std::string remote_;
  bool linger_ = false;
};

}  // namespace

void HttpServer::Impl::evictOldest() {
  if (waiting.empty()) return;
  Connection* c = waiting.front();
  waiting.pop_front();
  c->evict();
  ++evicting;
}

HttpServer::HttpServer(Handler handler, HttpLimits limits)
    : impl_(std::make_shared<Impl>(std::move(handler), limits)) {}

HttpServer::~HttpServer() { stop(); }

Err HttpServer::listen(const std::string& address, int port) {
  return sockListen(address, port, impl_->listener, impl_->port);
}

int HttpServer::port() const { return impl_->port; }

Err HttpServer::run() {
  auto impl = impl_;
  auto backoff = std::chrono::milliseconds(0);
  const int cap = std::max(1, impl->limits.maxConnections);
  for (;;) {
    {
      // At the cap: close waiting connections, oldest first, to make room;
      // with none waiting, leave new connections in the backlog.
      std::unique_lock<std::mutex> lk(impl->m);
      while (impl->live >= cap && !impl->stopped) {
        if (impl->live - impl->evicting >= cap) impl->evictOldest();
        impl->ended.wait_for(lk, 250ms);
      }
    }
    Err err;
    bool temporary = false;
    Sock s = sockAccept(impl->listener, err, temporary);
    if (impl->stopped) {
      if (s != kNoSock) sockClose(s);
      return {};
    }
    if (s == kNoSock) {
      if (!temporary) return err;
      backoff = backoff.count() == 0 ? 5ms : std::min(backoff * 2, std::chrono::milliseconds(1000));
      logPrint("http: accept error: " + err.text().substr(std::string("accept tcp: ").size()) + "; retrying in " +
               std::to_string(backoff.count()) + "ms");
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = 0ms;
    auto accepted = Clock::now();
    {
      std::lock_guard<std::mutex> lk(impl->m);
      impl->live++;
    }
    bool started = false;
    try {
      started = startThread([impl, s, accepted] {
        Connection conn(impl, s);
        conn.run(accepted, true);
        std::lock_guard<std::mutex> lk(impl->m);
        if (conn.evicted()) impl->evicting--;
        impl->live--;
        if (impl->live == 0) trimMemory();  // back to the idle level
        impl->ended.notify_all();
      });
    } catch (const std::exception&) {
    }
    if (!started) {
      sockClose(s);
      std::lock_guard<std::mutex> lk(impl->m);
      impl->live--;
      logPrint("http: cannot serve a connection: no thread");
    }
  }
}

int HttpServer::connections() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->live;
}

void HttpServer::serveSocket(std::intptr_t fd, Handler handler, HttpLimits limits) {
  auto impl = std::make_shared<Impl>(std::move(handler), limits);
  Connection conn(impl, static_cast<Sock>(fd));
  conn.run(Clock::now(), false);
}

void HttpServer::stop() {
  if (impl_->stopped.exchange(true) || impl_->listener == kNoSock) return;
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    impl_->ended.notify_all();
  }
  // Wake the blocked accept with a connection of our own.
  Sock s = sockConnect("127.0.0.1", impl_->port);
  if (s != kNoSock) sockClose(s);
}

}  // namespace qv
