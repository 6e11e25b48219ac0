// The one translation unit that compiles Boost.Beast and Boost.Asio.
#include "agent/main/http_server.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <thread>

#include "agent/main/log.hpp"
#include "agent/main/memory.hpp"
#include "agent/main/target.hpp"
#include "agent/win/syserr.hpp"

namespace qv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// A body that the handler leaves unread is read and dropped up to this size,
// so the connection can stay open; beyond it the connection is closed.
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr std::size_t kBodyPiece = 64 * 1024;

std::string errText(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return sysErrorText(static_cast<std::uint32_t>(ec.value()));
  return ec.message();
}

bool validHostHeader(std::string_view h) {
  for (char c : h) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return false;
  }
  return true;
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Handler handler;
  HttpLimits limits;
  asio::io_context acceptIoc{1};
  tcp::acceptor acceptor{acceptIoc};
  std::atomic<bool> stopped{false};
  std::atomic<int> live{0};
  int port = 0;

  Impl(Handler h, HttpLimits l) : handler(std::move(h)), limits(l) {}
};

namespace {

class Connection {
public:
  Connection(std::shared_ptr<HttpServer::Impl> server) : server_(std::move(server)) {}

  asio::io_context& ioc() { return ioc_; }

  void run(tcp::socket socket, Clock::time_point accepted) {
    stream_.emplace(std::move(socket));
    error_code ec;
    auto ep = stream_->socket().remote_endpoint(ec);
    remote_ = ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
    Clock::time_point start = accepted;
    bool first = true;
    for (;;) {
      if (!first) {
        if (!waitForNext()) break;
        start = Clock::now();
      }
      first = false;
      if (!serveOne(start)) break;
    }
    if (linger_) drainBeforeClose();
    stream_->socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_->socket().close(ec);
  }

private:
  template <class Start>
  error_code await(Start&& start) {
    error_code result;
    start([&](error_code e, std::size_t) { result = e; });
    ioc_.restart();
    ioc_.run();
    return result;
  }

  // After a reply to a request whose body was left unread: closing at once
  // would reset the connection and could destroy the reply before the client
  // reads it. So the sending side is shut first and what the client still
  // sends is read and dropped, for a short while.
  void drainBeforeClose() {
    error_code ec;
    stream_->socket().shutdown(tcp::socket::shutdown_send, ec);
    auto until = Clock::now() + std::chrono::milliseconds(500);
    std::size_t dropped = 0;
    char sink[16384];
    while (!ec && Clock::now() < until && dropped < (64u << 20)) {
      stream_->expires_at(until);
      std::size_t n = 0;
      ec = await([&](auto h) {
        stream_->async_read_some(asio::buffer(sink), [&, h](error_code e, std::size_t k) {
          n = k;
          h(e, k);
        });
      });
      dropped += n;
    }
  }

  // Waits for the first byte of the next request on a keep-alive connection.
  bool waitForNext() {
    if (buf_.size() > 0) return true;
    stream_->expires_after(server_->limits.idle);
    error_code ec = await([&](auto h) {
      stream_->async_read_some(buf_.prepare(kBodyPiece), [&, h](error_code e, std::size_t n) {
        buf_.commit(n);
        h(e, n);
      });
    });
    return !ec;
  }

  class BodyReader : public Body {
  public:
    BodyReader(Connection& c, Clock::time_point deadline, Clock::time_point replyDeadline, bool expect)
        : c_(c), deadline_(deadline), replyDeadline_(replyDeadline), expectContinue_(expect) {}

    std::string_view next(Err& err) override {
      auto& p = *c_.parser_;
      if (failed_) {
        err = Err("body read failed");
        return {};
      }
      while (!p.is_done()) {
        if (expectContinue_ && !continueSent_) {
          continueSent_ = true;
          static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
          c_.stream_->expires_at(replyDeadline_);
          error_code ec = c_.await(
              [&](auto h) { asio::async_write(*c_.stream_, asio::buffer(cont, sizeof cont - 1), h); });
          if (ec) return fail(err, ec);
        }
        p.get().body().data = piece_;
        p.get().body().size = sizeof piece_;
        p.get().body().more = true;
        c_.stream_->expires_at(deadline_);
        error_code ec = c_.await([&](auto h) { http::async_read_some(*c_.stream_, c_.buf_, p, h); });
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return fail(err, ec);
        std::size_t n = sizeof piece_ - p.get().body().size;
        if (n > 0) return std::string_view(piece_, n);
      }
      return {};
    }

    bool continueAwaited() const { return expectContinue_ && !continueSent_; }
    bool failed() const { return failed_; }

  private:
    std::string_view fail(Err& err, const error_code& ec) {
      failed_ = true;
      err = Err("read body: " + ec.message());
      return {};
    }

    Connection& c_;
    Clock::time_point deadline_, replyDeadline_;
    bool expectContinue_;
    bool continueSent_ = false;
    bool failed_ = false;
    char piece_[kBodyPiece];
  };

  // Answers a request that never reaches the handler, and ends the connection.
  void refuse(http::status status, unsigned version, Clock::time_point deadline) {
    http::response<http::string_body> res{status, version < 10 ? 11 : version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::connection, "close");
    res.body() = std::to_string(static_cast<int>(status)) + " " + std::string(http::obsolete_reason(status));
    res.prepare_payload();
    stream_->expires_at(deadline);
    await([&](auto h) { http::async_write(*stream_, res, h); });
  }

  // Reads, handles and answers one request; false when the connection is to end.
  bool serveOne(Clock::time_point start) {
    const HttpLimits& lim = server_->limits;
    Clock::time_point headDeadline = start + lim.head;
    Clock::time_point requestDeadline = start + lim.request;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(lim.maxHead));
    parser_->body_limit(boost::none);
    stream_->expires_at(headDeadline);
    error_code ec = await([&](auto h) { http::async_read_header(*stream_, buf_, *parser_, h); });
    if (ec) {
      if (ec == http::error::header_limit)
        refuse(http::status::request_header_fields_too_large, 11, Clock::now() + lim.reply);
      else if (ec.category() == error_code(http::error::bad_target).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message)
        refuse(http::status::bad_request, 11, Clock::now() + lim.reply);
      return false;
    }
    Clock::time_point headRead = Clock::now();
    Clock::time_point replyDeadline = headRead + lim.reply;
    auto& msg = parser_->get();
    unsigned version = msg.version();

    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    int hostCount = 0;
    std::string hostHeader;
    for (const auto& f : msg) {
      req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      if (f.name() == http::field::host) {
        ++hostCount;
        hostHeader = std::string(f.value());
      }
    }
    auto target = parseTarget(req.target);
    bool bad = !target || hostCount > 1 || (version >= 11 && hostCount == 0) || !validHostHeader(hostHeader);
    if (bad) {
      refuse(http::status::bad_request, version, replyDeadline);
      return false;
    }
    req.path = target->path;
    req.query = target->query;
    req.host = target->absolute ? target->authority : hostHeader;
    bool expect = version >= 11 && equalsNoCase(req.header("Expect"), "100-continue");
    BodyReader body(*this, requestDeadline, replyDeadline, expect);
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

    bool keepAlive = msg.keep_alive();
    if (!parser_->is_done()) {
      if (body.continueAwaited() || body.failed()) {
        keepAlive = false;
      } else {
        // Drop a small unread body so the connection can go on.
        std::size_t dropped = 0;
        Err err;
        while (!parser_->is_done() && dropped <= kDrainLimit) {
          std::string_view piece = body.next(err);
          if (piece.empty()) break;
          dropped += piece.size();
        }
        if (!parser_->is_done()) keepAlive = false;
      }
      linger_ = !keepAlive;
    }
    if (Clock::now() >= replyDeadline) return false;

    http::response<http::string_body> out{static_cast<http::status>(res.status == 0 ? 200 : res.status),
                                          version < 10 ? 10 : version};
    for (auto& [name, value] : res.headers) out.insert(name, value);
    out.body() = std::move(res.body);
    out.keep_alive(keepAlive);
    out.prepare_payload();
    stream_->expires_at(replyDeadline);
    if (req.method == "HEAD") {
      http::response_serializer<http::string_body> sr{out};
      ec = await([&](auto h) { http::async_write_header(*stream_, sr, h); });
    } else {
      ec = await([&](auto h) { http::async_write(*stream_, out, h); });
    }
    return !ec && keepAlive;
  }

  std::shared_ptr<HttpServer::Impl> server_;
  asio::io_context ioc_{1};
  std::optional<beast::tcp_stream> stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::string remote_;
  bool linger_ = false;
};

}  // namespace

HttpServer::HttpServer(Handler handler, HttpLimits limits)
    : impl_(std::make_shared<Impl>(std::move(handler), limits)) {}

HttpServer::~HttpServer() { stop(); }

Err HttpServer::listen(const std::string& address, int port) {
  error_code ec;
  std::string where = "listen tcp " + address + ":" + std::to_string(port) + ": ";
  auto addr = asio::ip::make_address_v4(address, ec);
  if (ec) return Err(where + errText(ec));
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  auto& acc = impl_->acceptor;
  acc.open(tcp::v4(), ec);
  if (ec) return Err(where + "socket: " + errText(ec));
#ifdef _WIN32
  // Without this, Windows lets a second process bind the same port.
  BOOL on = TRUE;
  ::setsockopt(acc.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  acc.bind(ep, ec);
  if (ec) {
    acc.close();
    return Err(where + "bind: " + errText(ec));
  }
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acc.close();
    return Err(where + "listen: " + errText(ec));
  }
  impl_->port = acc.local_endpoint(ec).port();
  return {};
}

int HttpServer::port() const { return impl_->port; }

Err HttpServer::run() {
  auto impl = impl_;
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    auto conn = std::make_shared<Connection>(impl);
    error_code ec;
    tcp::socket socket = impl->acceptor.accept(conn->ioc(), ec);
    if (impl->stopped) return {};
    if (ec) {
      bool temporary = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                       ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                       ec == asio::error::interrupted || ec == asio::error::try_again;
      if (!temporary) return Err("accept tcp: " + errText(ec));
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
      logPrint("http: accept error: " + errText(ec) + "; retrying in " + std::to_string(backoff.count()) + "ms");
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    auto accepted = Clock::now();
    try {
      impl->live++;
      std::thread([impl, conn, s = std::move(socket), accepted]() mutable {
        conn->run(std::move(s), accepted);
        conn.reset();
        if (--impl->live == 0) trimMemory();  // back to the idle level
      }).detach();
    } catch (const std::exception& e) {
      impl->live--;
      logPrint(std::string("http: cannot serve a connection: ") + e.what());
    }
  }
}

int HttpServer::connections() const { return impl_->live.load(); }

void HttpServer::serveSocket(std::intptr_t fd, Handler handler, HttpLimits limits) {
  auto impl = std::make_shared<Impl>(std::move(handler), limits);
  Connection conn(impl);
  tcp::socket socket(conn.ioc());
  error_code ec;
  socket.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(fd), ec);
  if (ec) return;
  conn.run(std::move(socket), Clock::now());
}

void HttpServer::stop() {
  if (impl_->stopped.exchange(true) || !impl_->acceptor.is_open()) return;
  // Wake the blocked accept with a connection of our own.
  error_code ec;
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(impl_->port)), ec);
}

}  // namespace qv
