#pragma once

#include <cstdint>
#include <span>

#include "platform/image.hpp"

namespace ravelo {

// The tray and window picture: a 1024 x 1024 baseline JPEG (icons/tray-1024.jpg)
// compiled into the program. Decoded by whoever needs its pixels.
std::span<const std::uint8_t> embedded_icon_jpeg();

// The 256 x 256 image of icons/icon.ico as RGBA pixels, converted at build
// time so that start-up decodes nothing. Lives until the process ends.
const platform::RgbaImage& default_window_icon();

}  // namespace ravelo
