#pragma once
// The program's pictures as pixbufs, for the GTK backends (tray, windows).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/image.hpp"

namespace ravelo::platform::gdk_image {

// A pixbuf of its own holding the picture, scaled down (never up) so that
// neither side exceeds `largest`; nullptr when the pixels do not match the
// picture's size.
GdkPixbuf* pixbuf_from(const RgbaImage& image, int largest);

}  // namespace ravelo::platform::gdk_image
