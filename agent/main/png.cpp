// stb_image decodes the pixels: its inflate, unfiltering, de-interlacing,
// transparency and palette steps are used directly, so the chunks can be
// checked here first and the inflated stream verified on the way.
#include "agent/main/png.hpp"

#include <boost/crc.hpp>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace qv {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

constexpr std::uint32_t type(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint8_t(t[3]);
}

bool validDepth(int color, int depth) {
  switch (color) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// Bytes of the filtered scanlines of a w × h pass, filter bytes included.
std::uint64_t passBytes(std::uint64_t w, std::uint64_t h, int samples, int depth) {
  if (w == 0 || h == 0) return 0;
  return ((w * samples * depth + 7) / 8 + 1) * h;
}

struct Header {
  std::uint32_t w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
};

// Inflates the zlib stream into exactly `want` bytes and checks its Adler-32 trailer.
bool inflateChecked(const std::uint8_t* in, std::size_t len, std::uint8_t* out, std::size_t want) {
  stbi__zbuf a;
  a.zbuffer = const_cast<stbi_uc*>(in);
  a.zbuffer_end = const_cast<stbi_uc*>(in) + len;
  if (!stbi__do_zlib(&a, reinterpret_cast<char*>(out), static_cast<int>(want), 0, 1)) return false;
  if (static_cast<std::size_t>(a.zout - a.zout_start) != want) return false;
  // The trailer starts at the byte after the last block; whole bytes still in
  // the bit buffer were read ahead.
  std::size_t consumed = static_cast<std::size_t>(a.zbuffer - in);
  std::size_t ahead = static_cast<std::size_t>(a.num_bits) / 8;
  if (ahead > consumed) return false;
  std::size_t pos = consumed - ahead;
  if (pos + 4 > len) return false;
  return be32(in + pos) == adler32(out, want);
}

// Reverses the scanline filters of 8-bit rows in place: each row is its filter
// byte and rowBytes bytes; bpp bytes make a pixel.
bool unfilter(std::uint8_t* raw, std::uint32_t h, std::size_t rowBytes, std::size_t bpp) {
  std::uint8_t* prior = nullptr;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = raw + std::size_t(y) * (rowBytes + 1);
    std::uint8_t f = row[0];
    std::uint8_t* cur = row + 1;
    switch (f) {
      case 0: break;
      case 1:
        for (std::size_t i = bpp; i < rowBytes; ++i) cur[i] = std::uint8_t(cur[i] + cur[i - bpp]);
        break;
      case 2:
        if (prior)
          for (std::size_t i = 0; i < rowBytes; ++i) cur[i] = std::uint8_t(cur[i] + prior[i]);
        break;
      case 3:
        for (std::size_t i = 0; i < rowBytes; ++i) {
          unsigned left = i >= bpp ? cur[i - bpp] : 0, up = prior ? prior[i] : 0;
          cur[i] = std::uint8_t(cur[i] + ((left + up) >> 1));
        }
        break;
      case 4:
        for (std::size_t i = 0; i < rowBytes; ++i) {
          int a = i >= bpp ? cur[i - bpp] : 0, b = prior ? prior[i] : 0, c = i >= bpp && prior ? prior[i - bpp] : 0;
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          cur[i] = std::uint8_t(cur[i] + pred);
        }
        break;
      default: return false;
    }
    prior = cur;
  }
  return true;
}

}  // namespace

std::uint32_t adler32(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kMod = 65521;
  constexpr std::size_t kBlock = 5552;  // the most bytes before the sums can overflow
  std::uint32_t a = 1, b = 0;
  while (size > 0) {
    std::size_t n = size < kBlock ? size : kBlock;
    size -= n;
    for (; n >= 8; n -= 8, data += 8) {
      a += data[0]; b += a;
      a += data[1]; b += a;
      a += data[2]; b += a;
      a += data[3]; b += a;
      a += data[4]; b += a;
      a += data[5]; b += a;
      a += data[6]; b += a;
      a += data[7]; b += a;
    }
    for (; n > 0; --n) {
      a += *data++;
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return (b << 16) | a;
}

bool decodePng(std::string& file, Image& out, std::string& why) {
  auto* data = reinterpret_cast<std::uint8_t*>(file.data());
  const std::size_t size = file.size();
  static const std::uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  auto fail = [&](const char* reason) {
    why = reason;
    return false;
  };
  if (size < 8 || std::memcmp(data, sig, 8) != 0) return fail("not a PNG");

  Header hd;
  bool seenHeader = false, seenEnd = false, idatDone = false;
  std::uint8_t palette[256 * 4];
  for (int i = 0; i < 256; ++i) {  // entries beyond the palette read as opaque black
    palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = 0;
    palette[i * 4 + 3] = 255;
  }
  std::uint32_t paletteLen = 0;
  bool paletteAlpha = false;
  bool hasTrans = false;
  std::uint16_t trans[3] = {0, 0, 0};
  // Where the IDAT chunks lie; joined only once everything has been checked.
  std::vector<std::pair<std::size_t, std::uint32_t>> idat;
  std::uint64_t idatTotal = 0;

  std::size_t at = 8;
  while (!seenEnd) {
    if (size - at < 12) return fail("truncated");
    std::uint32_t length = be32(data + at);
    std::uint32_t t = be32(data + at + 4);
    if (length > 0x7FFFFFFFu || size - at - 12 < length) return fail("truncated");
    const std::uint8_t* body = data + at + 8;
    boost::crc_32_type crc;
    crc.process_bytes(data + at + 4, length + 4);
    if (crc.checksum() != be32(body + length)) return fail("chunk CRC");
    at += 12 + std::size_t(length);

    if (!seenHeader && t != type("IHDR")) return fail("IHDR not first");
    if (!idat.empty() && t != type("IDAT")) idatDone = true;
    switch (t) {
      case type("IHDR"):
        if (seenHeader) return fail("second IHDR");
        if (length != 13) return fail("IHDR length");
        seenHeader = true;
        hd.w = be32(body);
        hd.h = be32(body + 4);
        hd.depth = body[8];
        hd.color = body[9];
        if (hd.w == 0 || hd.h == 0 || hd.w > 0x7FFFFFFFu || hd.h > 0x7FFFFFFFu) return fail("size");
        if (!validDepth(hd.color, hd.depth)) return fail("colour type and depth");
        if (body[10] != 0 || body[11] != 0 || body[12] > 1) return fail("method");
        hd.interlace = body[12];
        break;
      case type("PLTE"):
        if (!idat.empty() || paletteLen) return fail("PLTE out of order");
        if (hd.color == 0 || hd.color == 4) return fail("PLTE with a gray image");
        if (length % 3 != 0 || length == 0 || length > 256 * 3) return fail("PLTE length");
        if (hd.color == 3) {
          paletteLen = length / 3;
          for (std::uint32_t i = 0; i < paletteLen; ++i) std::memcpy(palette + i * 4, body + i * 3, 3);
        }
        break;
      case type("tRNS"):
        if (!idat.empty()) return fail("tRNS after IDAT");
        if (hd.color == 3) {
          if (paletteLen == 0 || length > paletteLen) return fail("tRNS length");
          for (std::uint32_t i = 0; i < length; ++i) palette[i * 4 + 3] = body[i];
          paletteAlpha = true;
        } else if (hd.color == 0 || hd.color == 2) {
          int n = hd.color == 0 ? 1 : 3;
          if (length != std::uint32_t(n * 2)) return fail("tRNS length");
          for (int k = 0; k < n; ++k) trans[k] = static_cast<std::uint16_t>((body[2 * k] << 8) | body[2 * k + 1]);
          hasTrans = true;
        } else {
          return fail("tRNS with alpha");
        }
        break;
      case type("IDAT"):
        if (idatDone) return fail("IDAT not consecutive");
        if (hd.color == 3 && paletteLen == 0) return fail("no PLTE");
        idat.emplace_back(at - 12 - length + 8, length);
        idatTotal += length;
        break;
      case type("IEND"):
        seenEnd = true;
        break;
      default:
        break;  // ancillary and unknown chunks are skipped
    }
  }
  if (idat.empty()) return fail("no IDAT");

  // Sizes, from the header alone.
  const int samples = hd.color == 0 || hd.color == 3 ? 1 : hd.color == 4 ? 2 : hd.color == 2 ? 3 : 4;
  const int sampleBytes = hd.depth == 16 ? 2 : 1;
  int outN = samples + (hasTrans ? 1 : 0);
  int finalN = hd.color == 3 ? (paletteAlpha ? 4 : 3) : outN;
  std::uint64_t pixels = std::uint64_t(hd.w) * hd.h;
  std::uint64_t raw = 0;
  if (!hd.interlace) {
    raw = passBytes(hd.w, hd.h, samples, hd.depth);
  } else {
    static const int xo[] = {0, 4, 0, 2, 0, 1, 0}, yo[] = {0, 0, 4, 0, 2, 0, 1};
    static const int xs[] = {8, 8, 4, 4, 2, 2, 1}, ys[] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p)
      raw += passBytes((hd.w - xo[p] + xs[p] - 1) / xs[p], (hd.h - yo[p] + ys[p] - 1) / ys[p], samples, hd.depth);
  }
  if (raw > 0x7FFFFFFFull) return fail("image too large");
  // What is held at once, at the worst moment: the filtered rows while stb
  // decodes them (or, unfiltered in place, as the rows kept), the decoded
  // rows twice while a palette is expanded, and the rows kept while the
  // bitmap is built.
  const bool inPlace = hd.depth == 8 && hd.color != 3 && !hasTrans && !hd.interlace;
  const std::uint64_t decoded = pixels * outN * sampleBytes;
  const std::uint64_t kept = inPlace ? raw : pixels * finalN * sampleBytes;
  const std::uint64_t bitmap = ((3ull * hd.w + 3) & ~3ull) * hd.h;
  std::uint64_t peak = kept + bitmap;
  if (!inPlace) peak = std::max(peak, raw + decoded);
  if (hd.color == 3) peak = std::max(peak, decoded + kept);
  if (peak > kImageBudget) return fail("image too large");

  // Join the IDAT data in place: each chunk's data moves down to follow the
  // previous one's.
  const std::size_t joined = idat[0].first;
  std::size_t to = joined + idat[0].second;
  for (std::size_t i = 1; i < idat.size(); ++i) {
    std::memmove(data + to, data + idat[i].first, idat[i].second);
    to += idat[i].second;
  }
  std::unique_ptr<void, Image::Free> filtered(std::malloc(static_cast<std::size_t>(raw)));
  if (!filtered) return fail("out of memory");
  auto* rawBytes = static_cast<std::uint8_t*>(filtered.get());
  bool inflated = inflateChecked(data + joined, static_cast<std::size_t>(idatTotal), rawBytes, raw);
  std::string().swap(file);  // the file is not needed any more
  if (!inflated) return fail("image data");

  // 8-bit samples without palette, transparency or interlacing: unfilter in
  // place, and the rows stay where they are.
  if (inPlace) {
    std::size_t rowBytes = std::size_t(hd.w) * samples;
    if (!unfilter(rawBytes, hd.h, rowBytes, samples)) return fail("image data");
    out.w = static_cast<int>(hd.w);
    out.h = static_cast<int>(hd.h);
    out.channels = samples;
    out.depth = 8;
    out.firstRow = 1;
    out.rowStride = rowBytes + 1;
    out.pixels = std::move(filtered);
    return true;
  }

  stbi__context s{};
  s.img_x = hd.w;
  s.img_y = hd.h;
  s.img_n = samples;
  s.img_out_n = outN;
  stbi__png z{};
  z.s = &s;
  z.depth = hd.depth;
  bool ok = stbi__create_png_image(&z, rawBytes, static_cast<stbi__uint32>(raw), outN, hd.depth, hd.color,
                                   hd.interlace) != 0;
  filtered.reset();
  if (ok && hasTrans) {
    if (hd.depth == 16) {
      ok = stbi__compute_transparency16(&z, trans, outN) != 0;
    } else {
      stbi_uc tc[3];
      for (int k = 0; k < 3; ++k)
        tc[k] = static_cast<stbi_uc>((trans[k] & 255) * stbi__depth_scale_table[hd.depth]);
      ok = stbi__compute_transparency(&z, tc, outN) != 0;
    }
  }
  if (ok && hd.color == 3) ok = stbi__expand_png_palette(&z, palette, 256, finalN) != 0;
  if (!ok) {
    STBI_FREE(z.out);
    return fail("image data");
  }
  out.w = static_cast<int>(hd.w);
  out.h = static_cast<int>(hd.h);
  out.channels = finalN;
  out.depth = hd.depth == 16 ? 16 : 8;
  out.pixels.reset(z.out);
  return true;
}

}  // namespace qv
