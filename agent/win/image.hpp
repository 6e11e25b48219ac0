#pragma once
// A decoded image: w × h pixels of gray, gray + alpha, RGB or RGBA samples of
// 8 or 16 bits, colour stored without premultiplication (as PNG stores it).
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace qv {

struct Image {
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };

  int w = 0, h = 0;
  int channels = 0;  // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA
  int depth = 8;     // bits per sample: 8 or 16
  std::unique_ptr<void, Free> pixels;  // rows top to bottom, samples interleaved

  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(pixels.get()); }
  const std::uint16_t* words() const { return static_cast<const std::uint16_t*>(pixels.get()); }
};

}  // namespace qv
