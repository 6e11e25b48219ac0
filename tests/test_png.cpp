#include <gtest/gtest.h>

#include <algorithm>

#include <boost/crc.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/main/files.hpp"
#include "agent/main/png.hpp"
#include "png_util.hpp"
#include "temp_dir.hpp"

using namespace qv;
using namespace pngutil;

namespace {

const std::string suite = std::string(QV_FIXTURES) + "/pngsuite/";

std::string load(const std::string& path) {
  std::string s;
  EXPECT_FALSE(readFile(path, s)) << path;
  return s;
}

bool decode(std::string bytes, Image& img) {
  std::string why;
  return decodePng(bytes, img, why);
}

// The pixels as straight RGBA with 16-bit little-endian samples, as the reference was made.
std::uint32_t straightCrc(const Image& img) {
  boost::crc_32_type crc;
  for (int y = 0; y < img.h; ++y)
  for (int x = 0; x < img.w; ++x) {
    unsigned s[4] = {0, 0, 0, 0};
    for (int k = 0; k < img.channels; ++k) {
      std::size_t at = static_cast<std::size_t>(x) * img.channels + k;
      s[k] = img.depth == 16 ? reinterpret_cast<const std::uint16_t*>(img.row(y))[at] : img.row(y)[at] * 257u;
    }
    unsigned rgba[4];
    if (img.channels <= 2) {
      rgba[0] = rgba[1] = rgba[2] = s[0];
      rgba[3] = img.channels == 2 ? s[1] : 65535;
    } else {
      rgba[0] = s[0];
      rgba[1] = s[1];
      rgba[2] = s[2];
      rgba[3] = img.channels == 4 ? s[3] : 65535;
    }
    for (unsigned v : rgba) {
      unsigned char le[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
      crc.process_bytes(le, 2);
    }
  }
  return crc.checksum();
}

}  // namespace

TEST(PngSuite, EveryValidFileDecodesToTheReferenceSamples) {
  std::istringstream ref(load(suite + "reference.txt"));
  std::string name;
  int w, h, count = 0;
  std::string crcHex;
  while (ref >> name >> w >> h >> crcHex) {
    Image img;
    ASSERT_TRUE(decode(load(suite + name), img)) << name;
    EXPECT_EQ(img.w, w) << name;
    EXPECT_EQ(img.h, h) << name;
    EXPECT_EQ(straightCrc(img), std::stoul(crcHex, nullptr, 16)) << name;
    ++count;
  }
  EXPECT_EQ(count, 161);
}

TEST(PngSuite, EveryBrokenFileIsRefused) {
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(fsPath(suite))) {
    auto u8 = e.path().filename().u8string();
    std::string name(u8.begin(), u8.end());
    if (name[0] != 'x' || e.path().extension() != ".png") continue;
    Image img;
    EXPECT_FALSE(decode(load(suite + name), img)) << name;
    ++count;
  }
  EXPECT_EQ(count, 14);
}

TEST(Png, CorruptionIsCaught) {
  const std::string good = load(suite + "basn2c08.png");
  Image img;
  ASSERT_TRUE(decode(good, img));
  auto cs = chunks(good);
  const Chunk& idat = *std::find_if(cs.begin(), cs.end(), [](const Chunk& c) { return c.type == "IDAT"; });

  std::string flipped = good;  // one bit of pixel data: the CRC no longer fits
  flipped[idat.at + 8 + idat.length / 2] ^= 0x04;
  EXPECT_FALSE(decode(flipped, img));

  std::string badAdler = good;  // the zlib checksum is wrong, the chunk CRC made to fit
  badAdler[idat.at + 8 + idat.length - 1] ^= 0x01;
  fixCrc(badAdler, idat);
  EXPECT_FALSE(decode(badAdler, img));

  for (std::size_t cut : {good.size() - 1, good.size() - 12, std::size_t(idat.at + 20), std::size_t(20), std::size_t(7)})
    EXPECT_FALSE(decode(good.substr(0, cut), img)) << cut;
}

TEST(Png, SizesAreCheckedBeforeDecoding) {
  auto file = [](std::uint32_t w, std::uint32_t h, int depth, int color, const std::string& raw) {
    return signature + ihdr(w, h, depth, color) + chunk("IDAT", zlibStored(raw)) + chunk("IEND", "");
  };
  Image img;
  // 100000 × 100000: refused from the header, however little data follows.
  EXPECT_FALSE(decode(file(100000, 100000, 8, 6, std::string(10, '\0')), img));
  EXPECT_FALSE(decode(file(0, 1, 8, 0, std::string(2, '\0')), img));
  EXPECT_FALSE(decode(file(1, 0, 8, 0, std::string(2, '\0')), img));
  // ... even with exactly the data such a size would need: one filter byte, or none.
  EXPECT_FALSE(decode(file(0, 1, 8, 0, std::string(1, '\0')), img));
  EXPECT_FALSE(decode(file(1, 0, 8, 0, ""), img));
  // Just within the budget in pixels, but a bitmap over it: 1 GiB / 3 + 1 pixels of gray.
  EXPECT_FALSE(decode(file(357913942, 1, 8, 0, std::string(10, '\0')), img));
  // Too little and too much pixel data.
  EXPECT_FALSE(decode(file(2, 2, 8, 0, std::string(5, '\0')), img));
  EXPECT_FALSE(decode(file(2, 2, 8, 0, std::string(7, '\0')), img));
  ASSERT_TRUE(decode(file(2, 2, 8, 0, std::string("\0\x01\x02\0\x03\x04", 6)), img));
  EXPECT_EQ(img.row(1)[1], 4);
}

TEST(Png, PaletteWithTransparencyAndIndexesBeyondIt) {
  // Two entries, the first half transparent; index 2 lies beyond the palette: opaque black.
  std::string png = signature + ihdr(3, 1, 8, 3) + chunk("PLTE", std::string("\xff\x00\x00\x00\xff\x00", 6)) +
                    chunk("tRNS", std::string("\x80", 1)) + chunk("IDAT", zlibStored(std::string("\0\0\x01\x02", 4))) +
                    chunk("IEND", "");
  Image img;
  ASSERT_TRUE(decode(png, img));
  ASSERT_EQ(img.channels, 4);
  std::vector<int> px(img.bytes(), img.bytes() + 12);
  EXPECT_EQ(px, (std::vector<int>{255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 0, 255}));
}
