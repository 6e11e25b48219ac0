/*
 * Turns a decoded image into a 24-bit, bottom-up, blue-green-red bitmap composited over white, and
 * works out how it is cut into printed page bands. imageBits zeroes the row padding, then
 * dispatches on sample depth and channel count either to the composite template or to the 8-bit
 * RGBA fast path. Both paths widen samples to 16 bits, premultiply them by alpha and apply over().
 * layoutPage derives the printed width, scale and rows per page from the device caps, and
 * layoutBand computes any one band from that layout by its index.
 */
#include "agent/win/raster.hpp"

#include <cmath>
#include <cstring>

namespace qv {

namespace {

// trunc into a 64-bit integer; false when the value does not fit.
bool trunc64(double v, std::int64_t& out) {
  // The negated test also rejects NaN, and both bounds are exactly ±2^63. It must come before the
  // cast, because converting an out-of-range double to an integer is undefined behaviour.
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

// One pixel over white from 16-bit premultiplied samples.
inline std::uint8_t over(std::uint32_t a, std::uint32_t c) { return static_cast<std::uint8_t>((65535 - a + c) >> 8); }

// Premultiplies a widened colour sample by a widened alpha.
inline std::uint32_t premul(std::uint32_t c, std::uint32_t a) { return c * a / 65535; }

// Channels is 1 for grey, 2 for grey with alpha, 3 for RGB and 4 for RGBA. An 8-bit sample is
// widened by 257, so 255 becomes 65535. Image row 0 lands in the last bitmap row, because the
// bitmap is bottom-up.
template <int Channels, bool Sixteen>
void composite(const Image& img, std::uint8_t* bits, std::uint64_t stride) {
  const std::size_t w = static_cast<std::size_t>(img.w);
  for (std::size_t y = 0; y < static_cast<std::size_t>(img.h); ++y) {
    std::uint8_t* out = bits + (static_cast<std::size_t>(img.h) - 1 - y) * stride;
    const std::uint8_t* in8 = img.row(static_cast<int>(y));
    const auto* in16 = reinterpret_cast<const std::uint16_t*>(in8);
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t i = x * Channels;
      std::uint32_t s[4];
      for (int k = 0; k < Channels; ++k) s[k] = Sixteen ? in16[i + k] : std::uint32_t(in8[i + k]) * 257;
      std::uint32_t r, g, b, a = 65535;
      if constexpr (Channels <= 2) {
        r = g = b = s[0];
      } else {
        r = s[0];
        g = s[1];
        b = s[2];
      }
      if constexpr (Channels == 2 || Channels == 4) {
        a = s[Channels - 1];
        r = premul(r, a);
        // With grey and alpha, g and b reuse the premultiplied grey rather than premultiplying it
        // again.
        g = Channels == 2 ? r : premul(g, a);
        b = Channels == 2 ? r : premul(b, a);
      }
      // Written as blue, green, red. For example, black at 8-bit alpha 128 gives a = 32896 and c =
      // 0, so (65535 - 32896) >> 8 = 127, a mid grey.
      out[3 * x] = over(a, b);
      out[3 * x + 1] = over(a, g);
      out[3 * x + 2] = over(a, r);
    }
  }
}

// The common case, 8-bit RGBA, without the general sample loop.
void compositeRgba8(const Image& img, std::uint8_t* bits, std::uint64_t stride) {
  const std::size_t w = static_cast<std::size_t>(img.w);
  for (std::size_t y = 0; y < static_cast<std::size_t>(img.h); ++y) {
    const std::uint8_t* in = img.row(static_cast<int>(y));
    std::uint8_t* out = bits + (static_cast<std::size_t>(img.h) - 1 - y) * stride;
    for (std::size_t x = 0; x < w; ++x, in += 4, out += 3) {
      std::uint32_t a8 = in[3];
      // These shortcuts give the same bytes as the general formula: at full alpha, (v * 257) >> 8
      // = v for any v below 256, and alpha 0 gives 65535 >> 8 = 255, which is white.
      if (a8 == 255) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      } else if (a8 == 0) {
        out[0] = out[1] = out[2] = 255;
      } else {
        std::uint32_t a = a8 * 257;
        out[0] = over(a, premul(in[2] * 257u, a));
        out[1] = over(a, premul(in[1] * 257u, a));
        out[2] = over(a, premul(in[0] * 257u, a));
      }
    }
  }
}

}  // namespace

Bitmap imageBits(const Image& img) {
  Bitmap bmp;
  std::uint64_t stride = bitmapStride(static_cast<std::uint64_t>(img.w));
  bmp.bits.resize(static_cast<std::size_t>(stride * static_cast<std::uint64_t>(img.h)));
  std::uint8_t* bits = bmp.bits.data();
  // Only the row padding is not written by the compositing.
  std::size_t pad = static_cast<std::size_t>(stride) - 3 * static_cast<std::size_t>(img.w);
  if (pad)
    for (std::size_t y = 0; y < static_cast<std::size_t>(img.h); ++y)
      std::memset(bits + y * stride + 3 * static_cast<std::size_t>(img.w), 0, pad);
  if (img.depth == 16) {
    switch (img.channels) {
      case 1: composite<1, true>(img, bits, stride); break;
      case 2: composite<2, true>(img, bits, stride); break;
      case 3: composite<3, true>(img, bits, stride); break;
      // Any channel count other than 1, 2 or 3 is read as 4.
      default: composite<4, true>(img, bits, stride); break;
    }
  } else {
    switch (img.channels) {
      case 1: composite<1, false>(img, bits, stride); break;
      case 2: composite<2, false>(img, bits, stride); break;
      case 3: composite<3, false>(img, bits, stride); break;
      // Every depth other than 16 is read as 8-bit here.
      default: compositeRgba8(img, bits, stride); break;
    }
  }
  // A 40-byte header; the positive height marks the rows as bottom-up, with 1 plane, 24 bits per
  // pixel and compression 0.
  bmp.header = bmiHeader{40, img.w, img.h, 1, 24, 0, 0, 0, 0, 0, 0};
  return bmp;
}

pageLayout layoutPage(std::int64_t w, std::int64_t h, double mm, const pageCaps& caps) {
  pageLayout out{};
  out.PrintWidth = caps.HorzRes;
  if (mm > 0) {
    std::int64_t pw = 0;
    // For example, 100 mm at 600 dpi is 2362.2, which truncates to 2362. The value is used only
    // when it is positive and below HorzRes; otherwise the full printable width stays.
    if (trunc64((mm / 25.4) * caps.DpiX, pw) && pw > 0 && pw < caps.HorzRes) out.PrintWidth = pw;
  }
  // Device rows per image row, corrected for unequal horizontal and vertical dpi. For example, an
  // image 1000 wide printed 2362 wide at 600 by 600 dpi gives a scale of 2.362.
  out.Scale = ((static_cast<double>(out.PrintWidth) / static_cast<double>(w)) * caps.DpiY) / caps.DpiX;
  std::int64_t rows = 0;
  // For example, 6600 / 2.362 = 2794.2, which gives 2794 rows. When the division does not fit or
  // gives less than 1, the whole image goes on one page.
  out.RowsPerPage = trunc64(caps.VertRes / out.Scale, rows) && rows >= 1 ? rows : h;
  out.Height = h;
  // Ceiling division, which needs h of at least 1: 6000 rows at 2794 a page gives 5999 / 2794 + 1
  // = 3 pages.
  out.Pages = (h - 1) / out.RowsPerPage + 1;
  return out;
}

pageBand layoutBand(const pageLayout& l, std::int64_t i) {
  pageBand b;
  b.Top = i * l.RowsPerPage;  // below Height, so no overflow
  std::int64_t left = l.Height - b.Top;
  b.Rows = left < l.RowsPerPage ? left : l.RowsPerPage;
  // SrcY counts from the bottom, because the bitmap is bottom-up. With h = 6000 and 2794 rows a
  // page, band 0 has Rows 2794 and SrcY 3206, and band 2 has Top 5588, Rows 412 and SrcY 0.
  b.SrcY = left - b.Rows;
  double dest = static_cast<double>(b.Rows) * l.Scale;
  // A height beyond 64 bits cannot be printed anyway; it saturates.
  if (!trunc64(dest, b.DestHeight)) b.DestHeight = INT64_MAX;
  return b;
}

}  // namespace qv
