#include "agent/main/service.hpp"

#include <cstdlib>

#include "agent/main/hello.hpp"
#include "agent/main/key.hpp"
#include "agent/main/log.hpp"
#include "agent/main/memory.hpp"
#include "agent/main/pair.hpp"
#include "agent/main/print.hpp"
#include "agent/main/printers_route.hpp"
#include "agent/main/version.hpp"

namespace qv {

Service::Service(int port, std::string agentKey, Platform& p, const Waiter& w)
    : key(std::move(agentKey)), platform(p), waiter(w), front(port) {
  front.route("/v1/hello", [this](Response& res, Request& req) { helloRoute(key, res, req); });
  front.route("/v1/printers", [this](Response& res, Request& req) { printersRoute(platform, key, res, req); });
  front.route("/pair", [this](Response& res, Request& req) { pairPage(key, res, req); });
  front.route("/v1/print", [this](Response& res, Request& req) { printRoute(platform, key, res, req, waiter); });
}

// The process ends with std::_Exit: nothing is shut down in order, and the
// connection threads still running must not meet destroyed statics. Log
// entries are written straight through, so nothing is lost.
void serve() {
  tuneMemory();
  std::string key;
  if (Err e = loadKey(dataDir(), key)) {
    logPrint("key: " + e.text());
    std::_Exit(2);
  }
  Service service(kPort, std::move(key), systemPlatform());
  HttpServer server([&service](Response& res, Request& req) { service.front.handle(res, req); });
  if (Err e = server.listen("127.0.0.1", kPort)) {
    logPrint("listen: " + e.text());
    std::_Exit(3);
  }
  logPrint(std::string("Quorvane Print Agent ") + kVersion + " on 127.0.0.1:" + std::to_string(kPort));
  Err e = server.run();
  logPrint(e ? e.text() : "serving ended");
  std::_Exit(1);
}

}  // namespace qv
