#pragma once
// Printing an image as one document through the printer's GDI device context,
// one page per band.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/win/err.hpp"
#include "agent/win/result.hpp"
#include "agent/win/image.hpp"
#include "agent/win/platform.hpp"
#include "agent/win/raster.hpp"
#include "agent/win/watch.hpp"

namespace qv {

// The image to print and its bitmap, built when first needed and then kept,
// so every copy of a request prints from the one bitmap. Once the bitmap is
// built, the decoded pixels are let go.
class ImageBits {
public:
  explicit ImageBits(Image img) : img_(std::move(img)), w_(img_.w), h_(img_.h) {}
  int width() const { return w_; }
  int height() const { return h_; }
  const Bitmap& bitmap();

private:
  Image img_;
  int w_, h_;
  std::optional<Bitmap> bmp_;
};

// The error of an image whose layout needs more pages per copy than
// kMaxPages; the reply is "bad_image".
inline constexpr std::int64_t kMaxPages = 1000;
const Err& tooManyPages();

// Prints the image mm millimetres wide (0 or less: the printable width) as one
// document on the named printer, then watches the job.
std::pair<Result, Err> printImage(Platform& p, std::string_view printer, std::string_view doc, ImageBits& image,
                                  double mm, const Waiter& waiter = Waiter::real());

}  // namespace qv
