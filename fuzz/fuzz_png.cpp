// PNG bytes through decoding and the bitmap.
#include <cstdint>
#include <string>

#include "agent/main/png.hpp"
#include "agent/win/raster.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  qv::Image img;
  std::string why;
  // The bitmap is built only for images of at most 2^22 (4,194,304) pixels, which keeps the work
  // for each input bounded.
  if (qv::decodePng(file, img, why) && static_cast<std::uint64_t>(img.w) * img.h <= (1u << 22)) {
    qv::Bitmap bmp = qv::imageBits(img);
    (void)bmp;
  }
  return 0;
}
