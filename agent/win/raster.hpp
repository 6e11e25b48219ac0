#pragma once
// The bitmap and page layout of an image: pure functions, no platform call.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "agent/win/image.hpp"
#include "agent/win/records.hpp"

namespace qv {

// A byte buffer whose growth leaves the new bytes uninitialised: the bitmap's
// bytes are all written once, so zeroing them first would be wasted.
template <class T>
struct NoInit : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInit<U>;
  };
  NoInit() = default;
  template <class U>
  NoInit(const NoInit<U>&) {}
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// 24-bit rows, bottom-up, blue-green-red, each row padded to a multiple of 4 bytes.
struct Bitmap {
  std::vector<std::uint8_t, NoInit<std::uint8_t>> bits;
  bmiHeader header{};
};

// The row length of a 24-bit bitmap w pixels wide.
inline std::uint64_t bitmapStride(std::uint64_t w) { return (3 * w + 3) & ~std::uint64_t(3); }

// Composites the image over opaque white and converts it to the bitmap. Each
// channel becomes (65535 - A + C) >> 8 on 16-bit premultiplied samples.
Bitmap imageBits(const Image& img);

struct pageCaps {
  std::int32_t HorzRes, VertRes, DpiX, DpiY;
};

struct pageBand {
  std::int64_t Top, Rows, SrcY, DestHeight;
  bool operator==(const pageBand&) const = default;
};

struct pageLayout {
  std::int64_t PrintWidth;
  double Scale;
  std::int64_t RowsPerPage;
  std::int64_t Height;  // the image's rows
  std::int64_t Pages;   // bands, one a page
};

// The printed width, vertical scale, rows per page and page count of a w × h
// image printed mm millimetres wide (0 or less: the printable width).
pageLayout layoutPage(std::int64_t w, std::int64_t h, double mm, const pageCaps& caps);
// Band i (0 ≤ i < Pages), the first at the top of the image. Bands are
// walked, never stored: a tall image can have very many.
pageBand layoutBand(const pageLayout& l, std::int64_t i);

}  // namespace qv
