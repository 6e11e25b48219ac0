#include "http_client.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

bool HttpReply::has(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (beast::iequals(k, name)) return true;
  return false;
}

std::string HttpReply::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return {};
}

struct RawClient::Impl {
  asio::io_context ioc;
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buf;

  template <class Start>
  boost::system::error_code await(Start&& start) {
    boost::system::error_code result;
    start([&](boost::system::error_code e, std::size_t) { result = e; });
    ioc.restart();
    ioc.run();
    return result;
  }
};

RawClient::RawClient(int port) : impl_(std::make_unique<Impl>()) {
  impl_->stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
}

RawClient::~RawClient() = default;

void RawClient::send(const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(impl_->stream.socket(), asio::buffer(bytes), ec);
}

HttpReply RawClient::read(bool head, std::chrono::milliseconds timeout) {
  http::response_parser<http::string_body> p;
  p.body_limit(boost::none);
  p.skip(head);
  impl_->stream.expires_after(timeout);
  auto ec = impl_->await([&](auto h) { http::async_read(impl_->stream, impl_->buf, p, h); });
  HttpReply r;
  if (ec) return r;
  auto& m = p.get();
  r.status = m.result_int();
  for (auto& f : m) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = m.body();
  r.keepAlive = m.keep_alive();
  return r;
}

bool RawClient::closedWithin(std::chrono::milliseconds timeout) {
  impl_->stream.expires_after(timeout);
  char c;
  auto ec = impl_->await([&](auto h) { impl_->stream.async_read_some(asio::buffer(&c, 1), h); });
  return ec && ec != beast::error::timeout;
}

HttpReply roundTrip(int port, const std::string& bytes, bool head) {
  RawClient c(port);
  c.send(bytes);
  HttpReply r = c.read(head);
  while (r.status >= 100 && r.status < 200) r = c.read(head);  // interim replies
  return r;
}

std::string makeRequest(const std::string& method, const std::string& target, int port,
                        const std::string& extraHeaders, const std::string& body) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  r += extraHeaders;
  if (!body.empty() || (method == "POST" && extraHeaders.find("Content-Length") == std::string::npos))
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n" + body;
  return r;
}
