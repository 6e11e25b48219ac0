#pragma once
// A service on a free loopback port, served on a thread of its own.
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/main/http_server.hpp"
#include "agent/main/service.hpp"
#include "support/spooler_memory.hpp"

inline const std::string kTestKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

class TestAgentBase {
public:
  qv::MemorySpooler spooler;  // the printers the agent sees
};

class TestAgent : public TestAgentBase {
public:
  // extra adds routes of the test's own before serving starts.
  explicit TestAgent(std::string key = kTestKey, qv::HttpLimits limits = {},
                     std::function<void(qv::Service&)> extra = {})
      : server_([this](qv::Response& res, qv::Request& req) { service_->front.handle(res, req); }, limits) {
    if (qv::Err e = server_.listen("127.0.0.1", 0)) throw std::runtime_error(e.text());
    service_ = std::make_unique<qv::Service>(server_.port(), std::move(key), spooler);
    if (extra) extra(*service_);
    thread_ = std::thread([this] { server_.run(); });
  }
  ~TestAgent() {
    server_.stop();
    thread_.join();
    // Connection threads are detached: let them end before the test's objects
    // (and, after the last test, the process's statics) go away.
    for (int i = 0; i < 500 && server_.connections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int port() const { return server_.port(); }
  qv::Service& service() { return *service_; }
  qv::HttpServer& server() { return server_; }

private:
  std::unique_ptr<qv::Service> service_;
  qv::HttpServer server_;
  std::thread thread_;
};
