/*
 * Checks platform::decode_image on the icon JPEG built into the program, on a PNG icon from the
 * icons directory, and on broken input. A decoded RgbaImage holds four bytes per pixel, row after
 * row with no padding, and a failure carries a non-empty error text. The second test compares
 * those bytes with gdk-pixbuf's own decoding of the same JPEG.
 */
#include "platform/image.hpp"
#include "manifest/icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace ravelo {
namespace {

TEST(DecodeImage, EmbeddedJpegGivesOpaque1024Rgba) {
  auto image = platform::decode_image(embedded_icon_jpeg());
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_EQ(image->width, 1024);
  ASSERT_EQ(image->height, 1024);
  ASSERT_EQ(image->pixels.size(), 1024u * 1024 * 4);
  std::size_t not_opaque = 0;
  // Alpha is every fourth byte, starting at offset 3; the loop counts pixels whose alpha is below
  // 255, so a JPEG, which carries no alpha, must come out fully opaque.
  for (std::size_t i = 3; i < image->pixels.size(); i += 4) not_opaque += image->pixels[i] != 255;
  EXPECT_EQ(not_opaque, 0u);
  // Top left is the violet end of the tile (#5a4fcf): channels in RGB order.
  const std::uint8_t* p = &image->pixels[0];
  // A tolerance of 12 per channel leaves room for JPEG loss but still fails if red and blue were
  // swapped.
  EXPECT_NEAR(p[0], 0x5a, 12);
  EXPECT_NEAR(p[1], 0x4f, 12);
  EXPECT_NEAR(p[2], 0xcf, 12);
}

// The same pixels as gdk-pixbuf's own JPEG loader gives, row for row: catches
// a wrong channel order, stride or size in the direct decoder.
TEST(DecodeImage, EmbeddedJpegHasTheSamePixelsAsGdkPixbufGives) {
  auto image = platform::decode_image(embedded_icon_jpeg());
  ASSERT_TRUE(image.has_value()) << image.error();
  std::span<const std::uint8_t> jpeg = embedded_icon_jpeg();
  GInputStream* stream = g_memory_input_stream_new_from_data(jpeg.data(), gssize(jpeg.size()), nullptr);
  GdkPixbuf* reference = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(reference), image->width);
  ASSERT_EQ(gdk_pixbuf_get_height(reference), image->height);
  // gdk-pixbuf rows may be padded and may hold three or four channels, so its bytes are addressed
  // with its own stride and channel count, while ours are packed at width times four.
  const int channels = gdk_pixbuf_get_n_channels(reference);
  const int stride = gdk_pixbuf_get_rowstride(reference);
  const guint8* ref = gdk_pixbuf_read_pixels(reference);
  int worst = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int ours = image->pixels[(std::size_t(y) * image->width + x) * 4 + c];
        worst =
            std::max(worst, std::abs(ours - ref[std::size_t(y) * stride + std::size_t(x) * channels + c]));
      }
    }
  }
  g_object_unref(reference);
  // A difference of at most 2 per channel allows for rounding between two decoders; only RGB is
  // compared, since the reference may have no alpha.
  EXPECT_LE(worst, 2);
}

TEST(DecodeImage, KeepsTheAlphaOfAPictureThatHasOne) {
  std::ifstream in(RAVELO_ICONS_DIR "/32x32.png", std::ios::binary);
  std::vector<std::uint8_t> png(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(png.empty());
  auto image = platform::decode_image(png);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 32);
  EXPECT_EQ(image->pixels[3], 0) << "the rounded corner is transparent";
  // The centre pixel (16, 16) has its alpha at byte (16*32+16)*4+3 = 2115, and it must be opaque.
  EXPECT_EQ(image->pixels[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(DecodeImage, BrokenInputGivesTheDecodersError) {
  std::span<const std::uint8_t> jpeg = embedded_icon_jpeg();
  std::vector<std::uint8_t> header_only(jpeg.begin(), jpeg.begin() + 64);
  // Cut in the middle of the picture: libjpeg would fill the rest with grey.
  std::vector<std::uint8_t> half(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
  std::vector<std::uint8_t> garbage(4096, 0x5a);
  std::vector<std::uint8_t> empty;
  // Every input must fail with a non-empty message: a cut-off header, a picture cut halfway, bytes
  // that are not an image, and no bytes at all.
  for (const auto* input : {&header_only, &half, &garbage, &empty}) {
    auto image = platform::decode_image(*input);
    ASSERT_FALSE(image.has_value()) << "decoded " << input->size() << " bytes";
    EXPECT_FALSE(image.error().empty());
  }
}

}  // namespace
}  // namespace ravelo
