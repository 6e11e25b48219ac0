// agent.json contents through the key-file reader.
#include <cstdint>
#include <string_view>

#include "agent/main/key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto key = qv::decodeKeyFile(std::string_view(reinterpret_cast<const char*>(data), size));
  // A key that decodes must hold at least 32 bytes; the trap turns a shorter one into a fuzzer
  // crash.
  if (key && key->size() < 32) __builtin_trap();
  return 0;
}
