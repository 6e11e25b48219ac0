#pragma once
// PNG decoding: every colour type and bit depth, interlaced or not, with the
// chunk CRCs and the zlib checksum verified. Sizes are checked from the header
// before anything large is allocated.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/win/image.hpp"

namespace qv {

// The largest image accepted: what its decoding and printing hold at once (the
// decoded rows as kept, with the 24-bit bitmap beside them; the rows still
// filtered beside the decoded ones) must fit in this many bytes.
inline constexpr std::uint64_t kImageBudget = 1ull << 30;

// Decodes a PNG; false (with the reason in why) when it is no readable PNG.
// 16-bit files decode to 16-bit samples; tRNS becomes an alpha channel and a
// palette becomes RGB or RGBA. The file's bytes are used up: they are
// reordered in place and let go as soon as the image data is inflated, so they
// are not held beside the decoded pixels.
bool decodePng(std::string& file, Image& out, std::string& why);

// The Adler-32 checksum of a zlib stream's data.
std::uint32_t adler32(const std::uint8_t* data, std::size_t size);

}  // namespace qv
