// The agent's service over the in-memory spooler, on a port of the caller's
// choice: for whole-service tests and benchmarks that print without a printer.
// Usage: qv-memory-agent PORT [--discard] [--slow-jobs]
// With --discard, printed data is not kept; with --slow-jobs every
// job stays queued, so each print holds the print lock for the whole job watch.
// Printers: "Receipt" (80 mm at 203 dpi) and "Label" (4 in at 300 dpi). Jobs
// print at once. A route of its own, /test/document?job=N, gives back the
// bytes of a RAW job.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/main/key.hpp"
#include "agent/main/log.hpp"
#include "agent/main/memory.hpp"
#include "agent/main/service.hpp"
#include "agent/main/target.hpp"
#include "support/spooler_memory.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qv-memory-agent PORT\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  std::string key;
  if (qv::Err e = qv::loadKey(qv::dataDir(), key)) {
    qv::logPrint("key: " + e.text());
    return 2;
  }
  static qv::MemorySpooler spooler;
  qv::MemorySpooler::PrinterSetup receipt;
  receipt.name = "Receipt";
  receipt.driver = "Memory";
  receipt.port = "MEM:";
  spooler.addPrinter(receipt);
  qv::MemorySpooler::PrinterSetup label = receipt;
  label.name = "Label";
  label.horzRes = 1200;
  label.vertRes = 1800;
  label.dpiX = label.dpiY = 300;
  spooler.addPrinter(label);
  spooler.setDefault("Receipt");
  spooler.scriptJobs({qv::JOB_STATUS_PRINTED});
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--discard") spooler.discardData();
    if (std::string(argv[i]) == "--slow-jobs") spooler.scriptJobs({qv::JOB_STATUS_SPOOLING});
  }
  qv::tuneMemory();

  static qv::Service service(port, key, spooler);
  service.front.route("/test/document", [](qv::Response& res, qv::Request& req) {
    res.set("Content-Type", "application/octet-stream");
    res.write(spooler.document(static_cast<std::uint32_t>(std::atoi(qv::queryValue(req.query, "job").c_str()))));
  });
  qv::HttpServer server([](qv::Response& res, qv::Request& req) { service.front.handle(res, req); });
  if (qv::Err e = server.listen("127.0.0.1", port)) {
    qv::logPrint("listen: " + e.text());
    return 3;
  }
  qv::logPrint("memory agent on 127.0.0.1:" + std::to_string(server.port()));
  qv::Err e = server.run();
  return 1;
}
