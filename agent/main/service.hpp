#pragma once
// The service process: the front handler with its routes, over the HTTP server.
#include <memory>
#include <string>

#include "agent/main/front.hpp"
#include "agent/main/http_server.hpp"
#include "agent/win/platform.hpp"
#include "agent/win/watch.hpp"

namespace qv {

// Everything requests share, complete before the first connection is accepted.
struct Service {
  std::string key;  // the agent key
  Platform& platform;
  const Waiter& waiter;  // the clock and sleep of the job watch
  Front front;

  Service(int port, std::string agentKey, Platform& platform, const Waiter& waiter = Waiter::real());
};

// The body of the service process: loads the key, listens on 127.0.0.1:17890
// and serves; never returns. Exit codes: 2 key, 3 listener, 1 serving ended.
[[noreturn]] void serve();

}  // namespace qv
