#pragma once

#include <cstdint>
#include <vector>

namespace ruri::config {

// Pixels in row order, four bytes each: red, green, blue, alpha (straight alpha).
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace ruri::config
