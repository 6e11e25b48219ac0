// The query of a pairing request.
#include <cstdint>
#include <string>

#include "agent/main/pair.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::Request req;
  req.method = "GET";
  req.path = "/pair";
  req.query.assign(reinterpret_cast<const char*>(data), size);
  qv::Response res;
  qv::pairPage("0123456789abcdef0123456789abcdef0123456789abcdef", res, req);
  // The origin never leaves the page unescaped.
  if (res.status == 200 && res.body.find("<script>") != res.body.rfind("<script>")) __builtin_trap();
  return 0;
}
