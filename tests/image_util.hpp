/*
 * makeImage fills an Image of w × h × channels samples from a list, storing each sample as 16 bits
 * when depth is 16 and as 8 bits otherwise. Samples the list doesn't cover become 0.
 */
#pragma once
// Images made from samples, for tests.
#include <cstring>
#include <vector>

#include "agent/win/image.hpp"

inline qv::Image makeImage(int w, int h, int channels, int depth, const std::vector<unsigned>& samples) {
  qv::Image img;
  img.w = w;
  img.h = h;
  img.channels = channels;
  img.depth = depth;
  std::size_t n = static_cast<std::size_t>(w) * h * channels;
  std::size_t bytes = n * (depth == 16 ? 2 : 1);
  // Allocates at least one byte, so a zero-sized image still has a pointer.
  img.pixels.reset(std::malloc(bytes ? bytes : 1));
  for (std::size_t i = 0; i < n; ++i) {
    unsigned v = i < samples.size() ? samples[i] : 0;
    if (depth == 16)
      static_cast<std::uint16_t*>(img.pixels.get())[i] = static_cast<std::uint16_t>(v);
    else
      static_cast<std::uint8_t*>(img.pixels.get())[i] = static_cast<std::uint8_t>(v);
  }
  return img;
}
