#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ravelo::platform {

// 8-bit RGBA pixels, rows from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Decodes a JPEG (or any format the backend knows) into RGBA pixels, alpha 255
// where the picture has none. Defined by the linked backend.
std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> encoded);

}  // namespace ravelo::platform
