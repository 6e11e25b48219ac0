// A print request body through decoding and execution against the in-memory spooler.
#include <cstdint>
#include <string_view>

#include "agent/main/json_out.hpp"
#include "agent/main/print.hpp"
#include "support/spooler_memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The clock stays at the epoch and the sleep returns at once, so doPrint's job watching never
  // really waits.
  static const qv::Waiter noWait{[] { return std::chrono::steady_clock::time_point{}; },
                                 [](std::chrono::milliseconds) {}};
  // A fresh spooler for each input, with one 64 × 64 printer named "TM". It discards data, so
  // written bytes are not kept.
  qv::MemorySpooler sp;
  qv::MemorySpooler::PrinterSetup p;
  p.name = "TM";
  p.horzRes = 64;
  p.vertRes = 64;
  sp.addPrinter(p);
  sp.discardData();
  qv::printReq req;
  if (qv::decodePrintReq(std::string_view(reinterpret_cast<const char*>(data), size), req)) {
    qv::Result r = qv::doPrint(sp, req, noWait);
    (void)qv::toJson(r);
  }
  return 0;
}
