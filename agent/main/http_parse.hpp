#pragma once
// The request parser: HTTP/1.x request heads and bodies, fed with whatever the
// socket gave. Fields are kept in a plain list, so a field may be as long as
// the head limit allows; nothing here throws for the size of the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

struct RequestHead {
  std::string method;
  std::string target;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;
  bool keepAlive = true;
};

class RequestParser {
public:
  enum class Step {
    More,      // the bytes were taken (maybe none): give more
    Head,      // the head is complete: head() holds it
    Piece,     // a piece of the body is in piece()
    Done,      // the request is complete
    TooLarge,  // the head passed its limit
    Bad,       // not a valid HTTP/1.x request
  };

  explicit RequestParser(std::size_t maxHead);
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // data: the bytes not yet taken, followed by what arrived since. taken tells
  // how many bytes of data were used; the rest must come again.
  Step put(std::string_view data, std::size_t& taken);

  bool done() const;
  RequestHead& head();
  // The last body piece; it points into the data given to put.
  std::string_view piece() const;
  // Why the request was refused (Bad).
  std::string error() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
