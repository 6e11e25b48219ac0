/*
 * Helps tests build PNG bytes by hand. put32 and get32 handle big-endian fields, and chunk wraps
 * data with its length and a CRC-32. ihdr and zlibStored produce the header chunk and uncompressed
 * image data. chunks walks an existing file's chunk list, and fixCrc rewrites one chunk's CRC, so
 * a test can change a chunk in place and keep its checksum valid.
 */
#pragma once
// Building and altering PNG files chunk by chunk, for tests.
#include <boost/crc.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace pngutil {

inline void put32(std::string& s, std::uint32_t v) {
  s += char(v >> 24);
  s += char(v >> 16);
  s += char(v >> 8);
  s += char(v);
}

inline std::uint32_t get32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

inline std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  put32(out, static_cast<std::uint32_t>(data.size()));
  out += type + data;
  boost::crc_32_type crc;
  // The CRC covers the type and data, skipping the 4-byte length in front.
  crc.process_bytes(out.data() + 4, data.size() + 4);
  put32(out, crc.checksum());
  return out;
}

inline const std::string signature = "\x89PNG\r\n\x1a\n";

inline std::string ihdr(std::uint32_t w, std::uint32_t h, int depth, int color, int interlace = 0) {
  std::string d;
  put32(d, w);
  put32(d, h);
  d += char(depth);
  d += char(color);
  // Compression method and filter method are both 0.
  d += '\0';
  d += '\0';
  d += char(interlace);
  return chunk("IHDR", d);
}

// A zlib stream of stored blocks: no compression, a valid Adler-32.
inline std::string zlibStored(const std::string& raw) {
  // A zlib header whose check bits are valid.
  std::string z = "\x78\x01";
  std::size_t off = 0;
  // The do/while writes one final empty block even for empty input. Each block holds a last-block
  // flag, a little-endian LEN, its complement NLEN, and at most 65535 raw bytes.
  do {
    std::size_t n = std::min<std::size_t>(raw.size() - off, 65535);
    bool last = off + n == raw.size();
    z += char(last ? 1 : 0);
    z += char(n & 0xFF);
    z += char(n >> 8);
    z += char(~n & 0xFF);
    z += char((~n >> 8) & 0xFF);
    z.append(raw, off, n);
    off += n;
  } while (off < raw.size());
  // Adler-32 over the raw bytes, appended big-endian as zlib requires.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  return z;
}

struct Chunk {
  std::size_t at;  // offset of the length field
  std::string type;
  std::uint32_t length;
};

inline std::vector<Chunk> chunks(const std::string& png) {
  std::vector<Chunk> out;
  // Starts past the 8-byte signature. Each chunk takes 12 bytes plus its data, and the walk stops
  // when fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t len = get32(png, at);
    out.push_back({at, png.substr(at + 4, 4), len});
    at += 12 + len;
  }
  return out;
}

// Recomputes the CRC of the chunk at `at` after its data was changed.
inline void fixCrc(std::string& png, const Chunk& c) {
  boost::crc_32_type crc;
  crc.process_bytes(png.data() + c.at + 4, c.length + 4);
  std::string v;
  put32(v, crc.checksum());
  png.replace(c.at + 8 + c.length, 4, v);
}

}  // namespace pngutil
