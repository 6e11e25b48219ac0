// The one translation unit that compiles Boost.Beast's HTTP parser.
#include "agent/main/http_parse.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace qv {

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;
using sv = boost::beast::string_view;

// Beast's string_view is converted to the standard one over the same bytes; nothing is copied.
std::string_view view(sv s) { return std::string_view(s.data(), s.size()); }

}  // namespace

// A Beast request parser whose callbacks collect the head into head and keep the latest body
// piece.
struct RequestParser::Impl : http::basic_parser<true> {
  RequestHead head;
  std::string_view piece;
  bool gotPiece = false;
  error_code failure;

  explicit Impl(std::size_t maxHead) {
    // header_limit takes a 32-bit count, so larger limits are clamped to its maximum.
    header_limit(static_cast<std::uint32_t>(maxHead > 0xFFFFFFFFu ? 0xFFFFFFFFu : maxHead));
    // The parser places no limit on the body size.
    body_limit(boost::none);
  }

  void on_request_impl(http::verb, sv method, sv target, int version, error_code&) override {
    head.method.assign(view(method));
    head.target.assign(view(target));
    head.version = static_cast<unsigned>(version);
  }
  void on_response_impl(int, sv, int, error_code& ec) override { ec = http::error::bad_version; }
  void on_field_impl(http::field, sv name, sv value, error_code&) override {
    head.headers.emplace_back(std::string(view(name)), std::string(view(value)));
  }
  // keep_alive is read once the head is complete, from the version and the Connection header.
  void on_header_impl(error_code&) override { head.keepAlive = keep_alive(); }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  // The piece points into the buffer given to put and lasts only while that data does; the whole
  // piece counts as taken.
  std::size_t on_body_impl(sv body, error_code&) override {
    piece = view(body);
    gotPiece = true;
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, sv, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, sv body, error_code&) override {
    piece = view(body);
    gotPiece = true;
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

RequestParser::RequestParser(std::size_t maxHead) : impl_(std::make_unique<Impl>(maxHead)) {}
RequestParser::~RequestParser() = default;

RequestParser::Step RequestParser::put(std::string_view data, std::size_t& taken) {
  Impl& p = *impl_;
  taken = 0;
  // Once the request is done, further data is left untaken.
  if (p.is_done()) return Step::Done;
  bool hadHead = p.is_header_done();
  // The flag is reset on each call so that Piece reports only a body piece from this call.
  p.gotPiece = false;
  error_code ec;
  // Empty data skips the parser, so the call reports More or Done.
  if (!data.empty()) taken = p.put(boost::asio::const_buffer(data.data(), data.size()), ec);
  // need_more only means the input ran out mid-element; the caller gives more.
  if (ec == http::error::need_more) ec = {};
  if (ec) {
    p.failure = ec;
    // Only the head-size limit maps to TooLarge; every other parser error is Bad.
    return ec == http::error::header_limit ? Step::TooLarge : Step::Bad;
  }
  // Completion of the head is checked first, so it is reported ahead of anything else from the
  // same call.
  if (!hadHead && p.is_header_done()) return Step::Head;
  // An empty body piece is not reported.
  if (p.gotPiece && !p.piece.empty()) return Step::Piece;
  if (p.is_done()) return Step::Done;
  return Step::More;
}

bool RequestParser::done() const { return impl_->is_done(); }
RequestHead& RequestParser::head() { return impl_->head; }
std::string_view RequestParser::piece() const { return impl_->piece; }
std::string RequestParser::error() const { return impl_->failure.message(); }

}  // namespace qv
