#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ground/result.h"

namespace qb {

// Straight RGBA, four bytes a pixel, rows from the top, no row padding.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // The PNG file these very pixels were decoded from, when it holds them exactly (this program's own
  // write): the full-size image need not be encoded again.
  std::shared_ptr<const std::string> png = nullptr;
};

// The largest pixel buffer any image may need, read or written: that of an 8000x8000 image.
inline constexpr std::uint64_t kMaxImageBytes = 8000ULL * 8000ULL * 4ULL;

// Whether a width x height image fits the pixel budget; checked before anything is allocated.
bool fits_image_budget(std::uint64_t width, std::uint64_t height);
// "the image is too large: <w>x<h> pixels need more than 256000000 bytes"
std::string too_large_text(std::uint64_t width, std::uint64_t height);

// Decodes a PNG file straight into its pixel buffer (16-bit channels are cut to 8). The header is read
// first: an image over the budget is refused before any pixel memory is taken. A truncated file (no
// end chunk), a broken checksum or compressed stream, or what is not a PNG at all fails.
// `keep_file` keeps the file's bytes beside the pixels when they encode them exactly (8-bit channels).
Result<RgbaImage> decode_png(const std::uint8_t* bytes, std::size_t size, bool keep_file = false);

// Lossless, straight alpha, the same bytes for the same pixels wherever it runs (one thread, fixed
// filters and compression level). Without any translucent pixel the file holds no alpha channel.
std::string encode_png(const RgbaImage& image);

}  // namespace qb
