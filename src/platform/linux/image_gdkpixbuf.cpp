// Image decoding with gdk-pixbuf: any format it has a loader for, JPEG
// among them. Needs no display.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "platform/image.hpp"

namespace ravelo::platform {

std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> encoded) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, encoded.data(), encoded.size(), &error);
  // Close also when writing failed, or the loader complains when finalised.
  GError* close_error = nullptr;
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : &close_error) && ok;
  if (close_error) g_error_free(close_error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string message = error ? error->message : "the image could not be decoded";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return std::unexpected(message);
  }

  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    g_object_unref(loader);
    return std::unexpected(std::string("unsupported pixel layout"));
  }
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t(width) * height * 4);
  const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
  std::uint8_t* out = image.pixels.data();
  for (int y = 0; y < height; ++y) {
    const guint8* row = src + std::size_t(y) * stride;
    for (int x = 0; x < width; ++x, out += 4) {
      const guint8* p = row + std::size_t(x) * channels;
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = channels == 4 ? p[3] : 255;
    }
  }
  g_object_unref(loader);
  return image;
}

}  // namespace ravelo::platform
