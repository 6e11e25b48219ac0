#pragma once
// The front handler: every request passes the Host gate, gets the CORS headers
// and the preflight answer here before the route table runs.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/main/http.hpp"

namespace qv {

using Route = std::function<void(Response&, Request&)>;

// Sets the CORS headers: the origin (and Vary) for a matching Origin outside
// the pairing page, then the six fixed headers.
void cors(Response& res, const Request& req);

class Front {
public:
  // The allowed hosts are "127.0.0.1:<port>" and "localhost:<port>".
  explicit Front(int port);
  // Adds a route for an exact path such as "/v1/hello".
  void route(std::string_view path, Route r);
  void handle(Response& res, Request& req) const;

private:
  std::vector<std::string> hosts_;
  struct Entry {
    std::vector<std::string> segments;
    Route run;
  };
  std::vector<Entry> routes_;
};

}  // namespace qv
