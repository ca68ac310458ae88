#pragma once

#include <cstdint>
#include <vector>

namespace ravelo::platform {

// 8-bit RGBA pixels, rows from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

}  // namespace ravelo::platform
