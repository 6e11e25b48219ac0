// The hot paths of a print request, each beside its reference where it has one:
// base64 decoding, decoding a 24 MiB print body, PNG decode + composite + bitmap
// against the bare stb_image decode of the same file, and the page layout.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "agent/main/base64.hpp"
#include "agent/main/png.hpp"
#include "agent/main/print_req.hpp"
#include "agent/win/raster.hpp"
#include "tests/test_util.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// 18 MiB less 48 bytes of random bytes: their base64 and the request around it
// just fit in a 24 MiB body.
const std::string& rawBytes() {
  static const std::string s = [] {
    std::mt19937_64 rng(7);
    std::string b(18 * 1024 * 1024 - 48, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return s;
}

const std::string& rawText() {
  static const std::string s = base64Encode(rawBytes());
  return s;
}

// A 4000 × 6000 RGBA image: gradients, a pattern, some noise and translucent
// bands; it compresses to a file that fits in a print request.
const std::string& bigPng() {
  static const std::string s = [] {
    const int w = 4000, h = 6000;
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 4);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
        bool noisy = (y / 40) % 8 == 0;
        p[0] = static_cast<unsigned char>(x * 255 / w + (noisy ? rng() & 15 : 0));
        p[1] = static_cast<unsigned char>(y * 255 / h);
        p[2] = static_cast<unsigned char>(((x / 64 + y / 64) & 1) ? 200 : 40);
        p[3] = static_cast<unsigned char>(y % 600 < 60 ? (x & 255) : 255);
      }
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, w, h, 4, px.data(), w * 4);
    return out;
  }();
  return s;
}

void Base64Decode(benchmark::State& state) {
  const std::string& text = rawText();
  for (auto _ : state) {
    std::string out;
    benchmark::DoNotOptimize(qv::decodeBase64(text, out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Base64Decode)->Unit(benchmark::kMillisecond);

void PrintBody24MiB(benchmark::State& state) {
  std::string body = "{\"printer\":\"Receipt\",\"copies\":50,\"raw\":\"" + rawText() + "\"}";
  for (auto _ : state) {
    qv::printReq req;
    benchmark::DoNotOptimize(qv::decodePrintReq(body, req));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(PrintBody24MiB)->Unit(benchmark::kMillisecond);

void StbDecodeReference(benchmark::State& state) {
  const std::string& png = bigPng();
  for (auto _ : state) {
    int w, h, n;
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                              static_cast<int>(png.size()), &w, &h, &n, 0);
    benchmark::DoNotOptimize(px);
    stbi_image_free(px);
  }
}
BENCHMARK(StbDecodeReference)->Unit(benchmark::kMillisecond);

void PngDecodeCompositeBitmap(benchmark::State& state) {
  const std::string& png = bigPng();
  for (auto _ : state) {
    qv::Image img;
    std::string why;
    state.PauseTiming();
    std::string file = png;  // decoding uses the file up
    state.ResumeTiming();
    if (!qv::decodePng(file, img, why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    qv::Bitmap bmp = qv::imageBits(img);
    benchmark::DoNotOptimize(bmp.bits.data());
  }
}
BENCHMARK(PngDecodeCompositeBitmap)->Unit(benchmark::kMillisecond);

void LayoutPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::layoutPage(4000, 6000, 72, qv::pageCaps{576, 8000, 203, 203}));
}
BENCHMARK(LayoutPage);

}  // namespace

// --write-inputs DIR writes the 24 MiB base64 text and the big PNG for the
// whole-service measurements; otherwise the benchmarks run.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-inputs") {
    std::string dir = argv[2];
    FILE* f = std::fopen((dir + "/raw.b64").c_str(), "wb");
    std::fwrite(rawText().data(), 1, rawText().size(), f);
    std::fclose(f);
    f = std::fopen((dir + "/big.png").c_str(), "wb");
    std::fwrite(bigPng().data(), 1, bigPng().size(), f);
    std::fclose(f);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
