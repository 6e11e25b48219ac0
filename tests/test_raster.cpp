#include <gtest/gtest.h>

#include "agent/win/raster.hpp"
#include "image_util.hpp"

using namespace qv;

namespace {

std::vector<std::uint8_t> bytesOf(const Bitmap& b) { return std::vector<std::uint8_t>(b.bits.begin(), b.bits.end()); }

std::vector<pageBand> bandsOf(const pageLayout& l) {
  std::vector<pageBand> out;
  for (std::int64_t i = 0; i < l.Pages; ++i) out.push_back(layoutBand(l, i));
  return out;
}

}  // namespace

TEST(LayoutPage, WorkedLayouts) {
  struct Case {
    pageCaps caps;
    std::int64_t w, h;
    double mm;
    std::int64_t printWidth;
    double scale;
    std::int64_t rowsPerPage;
    std::vector<pageBand> bands;
  } cases[] = {
      {{4960, 7016, 600, 600}, 1000, 3000, 100, 2362, 2.362, 2970, {{0, 2970, 30, 7015}, {2970, 30, 0, 70}}},
      {{576, 8000, 203, 203}, 576, 1200, 72, 575, 575.0 / 576, 8013, {{0, 1200, 0, 1197}}},
      {{576, 8000, 203, 203}, 576, 1200, 80, 576, 1.0, 8000, {{0, 1200, 0, 1200}}},
      {{576, 8000, 203, 203}, 576, 100, 0.1, 576, 1.0, 8000, {{0, 100, 0, 100}}},
      {{2480, 7016, 300, 600}, 2480, 3508, 0, 2480, 2.0, 3508, {{0, 3508, 0, 7016}}},
      {{4960, 3000, 600, 600}, 1, 10, 0, 4960, 4960.0, 10, {{0, 10, 0, 49600}}},
      {{100, 100, 100, 100}, 100, 200, 0, 100, 1.0, 100, {{0, 100, 100, 100}, {100, 100, 0, 100}}},
  };
  for (const auto& c : cases) {
    pageLayout l = layoutPage(c.w, c.h, c.mm, c.caps);
    EXPECT_EQ(l.PrintWidth, c.printWidth) << c.w << "x" << c.h << " " << c.mm;
    EXPECT_DOUBLE_EQ(l.Scale, c.scale);
    EXPECT_EQ(l.RowsPerPage, c.rowsPerPage);
    EXPECT_EQ(bandsOf(l), c.bands);
  }
}

TEST(LayoutPage, Fallbacks) {
  pageCaps caps{576, 8000, 203, 203};
  for (double mm : {0.0, -5.0, 0.1, 1000.0, 1e300}) EXPECT_EQ(layoutPage(576, 10, mm, caps).PrintWidth, 576) << mm;
  // A width of one dot is a width: 0.19 mm at 203 dpi.
  EXPECT_EQ(layoutPage(576, 10, 0.19, caps).PrintWidth, 1);
  // A row taller than the page: one band, taller than the page.
  pageLayout tall = layoutPage(1, 3, 0, pageCaps{4000, 100, 100, 100});
  ASSERT_EQ(tall.Pages, 1);
  EXPECT_GT(layoutBand(tall, 0).DestHeight, 100);
  // An exact multiple: the last band is full and starts at bitmap row 0.
  pageLayout even = layoutPage(100, 300, 0, pageCaps{100, 100, 100, 100});
  ASSERT_EQ(even.Pages, 3);
  EXPECT_EQ(layoutBand(even, 2), (pageBand{200, 100, 0, 100}));
  // A tall, thin image: its page count without a list of its bands.
  pageLayout thin = layoutPage(1, std::int64_t(1) << 28, 0, pageCaps{4960, 7016, 600, 600});
  EXPECT_EQ(thin.Pages, std::int64_t(1) << 28);
  EXPECT_EQ(layoutBand(thin, thin.Pages - 1), (pageBand{(std::int64_t(1) << 28) - 1, 1, 0, 4960}));
}

TEST(ImageBits, CompositesOverWhite) {
  struct Case {
    std::vector<unsigned> rgba;
    std::vector<std::uint8_t> bgr;
  } cases[] = {
      {{10, 20, 30, 255}, {30, 20, 10}},
      {{0, 0, 0, 128}, {127, 127, 127}},
      {{255, 0, 0, 128}, {127, 127, 255}},
      {{100, 150, 200, 64}, {242, 229, 216}},
      {{77, 1, 200, 0}, {255, 255, 255}},
      {{1, 1, 1, 64}, {191, 191, 191}},  // premultiplied with truncation; rounding would give 192
  };
  for (const auto& c : cases) {
    Bitmap b = imageBits(makeImage(1, 1, 4, 8, c.rgba));
    EXPECT_EQ(std::vector<std::uint8_t>(b.bits.begin(), b.bits.begin() + 3), c.bgr) << c.rgba[0] << "," << c.rgba[3];
    // The same pixel at 16 bits (8-bit samples widened) gives the same bytes.
    std::vector<unsigned> wide;
    for (unsigned v : c.rgba) wide.push_back(v * 257);
    Bitmap b16 = imageBits(makeImage(1, 1, 4, 16, wide));
    EXPECT_EQ(bytesOf(b16), bytesOf(b));
  }
  // Opaque 16-bit samples keep their high byte; gray and gray + alpha spread to all three.
  EXPECT_EQ(bytesOf(imageBits(makeImage(1, 1, 3, 16, {0x12ff, 0x3401, 0x5680}))),
            (std::vector<std::uint8_t>{0x56, 0x34, 0x12, 0}));
  EXPECT_EQ(bytesOf(imageBits(makeImage(1, 1, 1, 8, {200}))), (std::vector<std::uint8_t>{200, 200, 200, 0}));
  EXPECT_EQ(bytesOf(imageBits(makeImage(1, 1, 2, 8, {0, 128}))), (std::vector<std::uint8_t>{127, 127, 127, 0}));
  EXPECT_EQ(bytesOf(imageBits(makeImage(1, 1, 3, 8, {1, 2, 3}))), (std::vector<std::uint8_t>{3, 2, 1, 0}));
}

TEST(ImageBits, RowsBottomUpPaddedWithZero) {
  for (int w = 1; w <= 5; ++w) {
    static const std::uint64_t strides[] = {0, 4, 8, 12, 12, 16};
    EXPECT_EQ(bitmapStride(w), strides[w]);
    Bitmap b = imageBits(makeImage(w, 2, 4, 8, {}));  // all transparent
    ASSERT_EQ(b.bits.size(), strides[w] * 2);
    for (std::size_t row = 0; row < 2; ++row)
      for (std::size_t i = 0; i < strides[w]; ++i)
        EXPECT_EQ(b.bits[row * strides[w] + i], i < 3u * w ? 255 : 0) << w << " " << i;
  }
  // A top row of red and a bottom row of blue: the bottom row is stored first.
  Bitmap b = imageBits(makeImage(1, 2, 3, 8, {255, 0, 0, 0, 0, 255}));
  EXPECT_EQ(bytesOf(b), (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 0, 255, 0}));
  EXPECT_EQ(b.header.Size, 40u);
  EXPECT_EQ(b.header.Width, 1);
  EXPECT_EQ(b.header.Height, 2);
  EXPECT_EQ(b.header.Planes, 1);
  EXPECT_EQ(b.header.Bits, 24);
  EXPECT_EQ(b.header.Compression, 0u);
}
