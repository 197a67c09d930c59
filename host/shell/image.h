#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "result.h"

namespace qb {

// Straight RGBA, four bytes a pixel, rows from the top, no row padding.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Result<RgbaImage> decode_png(const std::uint8_t* bytes, std::size_t size);

}  // namespace qb
