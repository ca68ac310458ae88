// Image decoding: JPEG straight with libjpeg(-turbo), which is several times
// quicker at start-up than gdk-pixbuf's loader machinery (content sniffing,
// the MIME database, a loader module opened at run time); any other format,
// and JPEGs in colour spaces libjpeg cannot turn into RGBA, with gdk-pixbuf.
// Needs no display.
#include "platform/linux/image_gdkpixbuf.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>

#include <jpeglib.h>
#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <string>

#include "platform/image.hpp"

namespace ravelo::platform {
namespace {

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  errors->manager.format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings are corrupt or truncated data, which libjpeg would fill with grey;
// such a picture is refused like a broken one. Trace messages are ignored.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) jpeg_fail(info);
}

void advise_huge_pages(void* start, std::size_t size) {
  constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

enum class JpegResult { Decoded, Failed, NotForLibjpeg };

// Only trivially destructible locals live here, since errors arrive by
// longjmp; the pixels go to *out, which outlives the jump.
JpegResult decode_jpeg(std::span<const std::uint8_t> encoded, RgbaImage* out, std::string* error) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_message;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    *error = errors.message;
    return JpegResult::Failed;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, encoded.data(), static_cast<unsigned long>(encoded.size()));
  jpeg_read_header(&info, TRUE);
  if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE &&
      info.jpeg_color_space != JCS_RGB) {
    jpeg_destroy_decompress(&info);
    return JpegResult::NotForLibjpeg;
  }
  // libjpeg-turbo writes the alpha byte as 255.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  // 64 M pixels (256 MB) is far beyond any icon; refusing it keeps a
  // failed allocation from throwing past libjpeg's own memory.
  if (std::size_t(info.output_width) * info.output_height > (std::size_t(1) << 26)) {
    jpeg_destroy_decompress(&info);
    *error = "the image is too large";
    return JpegResult::Failed;
  }
  const std::size_t row_bytes = std::size_t(info.output_width) * 4;
  out->width = int(info.output_width);
  out->height = int(info.output_height);
  // Fresh memory costs a page fault for every 4 KiB touched; where the
  // kernel may use 2 MiB pages, the 4 MB of an icon take far fewer.
  out->pixels.reserve(row_bytes * info.output_height);
  advise_huge_pages(out->pixels.data(), row_bytes * info.output_height);
  out->pixels.resize(row_bytes * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->pixels.data() + std::size_t(info.output_scanline) * row_bytes;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return JpegResult::Decoded;
}

std::expected<RgbaImage, std::string> decode_with_gdk_pixbuf(std::span<const std::uint8_t> encoded) {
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

bool looks_like_jpeg(std::span<const std::uint8_t> encoded) {
  return encoded.size() >= 3 && encoded[0] == 0xFF && encoded[1] == 0xD8 && encoded[2] == 0xFF;
}

}  // namespace

std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> encoded) {
  if (looks_like_jpeg(encoded)) {
    RgbaImage image;
    std::string error;
    switch (decode_jpeg(encoded, &image, &error)) {
      case JpegResult::Decoded:
        return image;
      case JpegResult::Failed:
        return std::unexpected(error);
      case JpegResult::NotForLibjpeg:
        break;
    }
  }
  return decode_with_gdk_pixbuf(encoded);
}

namespace gdk_image {

GdkPixbuf* pixbuf_from(const RgbaImage& image, int largest) {
  if (image.width <= 0 || image.height <= 0 || largest <= 0 ||
      image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
    return nullptr;
  if (image.width <= largest && image.height <= largest) {
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
  }
  // Only the scaled copy is kept; the large picture is read through a view of
  // the caller's pixels, sparing a full-size copy.
  GdkPixbuf* view = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                             image.height, image.width * 4, nullptr, nullptr);
  const double scale = double(largest) / std::max(image.width, image.height);
  const int width = std::clamp(int(image.width * scale + 0.5), 1, largest);
  const int height = std::clamp(int(image.height * scale + 0.5), 1, largest);
  // Scaling down, gdk-pixbuf's bilinear filter averages every source pixel
  // under the target one; its "hyper" filter looks no better on an icon and
  // takes three times as long.
  GdkPixbuf* smaller = gdk_pixbuf_scale_simple(view, width, height, GDK_INTERP_BILINEAR);
  g_object_unref(view);
  return smaller;
}

}  // namespace gdk_image
}  // namespace ravelo::platform
