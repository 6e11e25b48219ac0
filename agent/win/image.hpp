#pragma once
// A decoded image: w × h pixels of gray, gray + alpha, RGB or RGBA samples of
// 8 or 16 bits, colour stored without premultiplication (as PNG stores it).
#include <cstddef>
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
  std::size_t firstRow = 0;            // where row 0 starts in pixels
  std::size_t rowStride = 0;           // from one row to the next; 0: rows packed tightly

  std::size_t stride() const {
    return rowStride ? rowStride : static_cast<std::size_t>(w) * channels * (depth / 8);
  }
  const std::uint8_t* row(int y) const {
    return static_cast<const std::uint8_t*>(pixels.get()) + firstRow + static_cast<std::size_t>(y) * stride();
  }
  // Packed images only.
  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(pixels.get()); }
  const std::uint16_t* words() const { return static_cast<const std::uint16_t*>(pixels.get()); }
};

}  // namespace qv
