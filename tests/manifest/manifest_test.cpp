/*
 * Tests the record that generate_context builds and what to_host_config makes of it. This covers
 * identity and package fields, the single settings window, security and build settings, and how
 * the host config serves the embedded page files and checks the grant. It also tests semantic
 * version parsing. The embedded JPEG icon is checked by walking its segment headers, and the
 * generated RGBA window icon by sampling pixels.
 */
#include "manifest/app_manifest.hpp"
#include "manifest/icons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravelo {
namespace {

TEST(AppManifest, IdentityAndPackageInformation) {
  AppManifest m = generate_context();
  EXPECT_EQ(m.identity.product_name, "Ravelo");
  EXPECT_EQ(m.identity.version, "0.1.22");
  EXPECT_EQ(m.identity.identifier, "PebbleLaneWorks.RaveloApp");
  EXPECT_EQ(m.package.name, "Ravelo");
  // The fields are major, minor, patch, pre-release and build metadata; the last two are empty
  // when absent.
  EXPECT_EQ(m.package.version, (SemanticVersion{0, 1, 22, "", ""}));
  EXPECT_EQ(m.package.authors, std::vector<std::string>{"you"});
  EXPECT_EQ(m.package.description, "AI Text Rewriter");
  EXPECT_EQ(m.package.binary_name, "ravelo");
  // The build's own version (CMake project) must not drift from the manifest's.
  EXPECT_EQ(m.identity.version, RAVELO_PROJECT_VERSION);
}

TEST(AppManifest, OneHiddenFixedSizeWindowMain) {
  AppManifest m = generate_context();
  ASSERT_EQ(m.windows.size(), 1u);
  const platform::WindowSpec& w = m.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Ravelo Settings");
  EXPECT_EQ(w.width, 850.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_FALSE(w.visible);
}

TEST(AppManifest, SecurityBuildAndIconSettings) {
  AppManifest m = generate_context();
  EXPECT_FALSE(m.security.content_security_policy);
  EXPECT_FALSE(m.security.dev_content_security_policy);
  EXPECT_FALSE(m.security.isolation);
  EXPECT_FALSE(m.security.freeze_prototype);
  EXPECT_FALSE(m.security.serve_local_files);
  EXPECT_TRUE(m.security.local_file_scope.empty());
  EXPECT_TRUE(m.security.extra_headers.empty());
  EXPECT_EQ(m.build.page_output_folder, "../dist");
#ifdef RAVELO_TEST_DEV_SERVER
  EXPECT_EQ(m.build.dev_url, std::optional<std::string>("http://localhost:1420/"));
#else
  EXPECT_EQ(m.build.dev_url, std::nullopt) << "a release build must never name the development server";
#endif
  EXPECT_EQ(m.package_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_EQ(m.grant, &main_window_capability);
}

TEST(AppManifest, CarriesThePageFilesWithTheEntryPage) {
  AppManifest m = generate_context();
  ASSERT_FALSE(m.page_files.empty());
  // Equal data pointers show that page_files views the table returned by page_files() rather than
  // holding a copy.
  EXPECT_EQ(m.page_files.data(), page_files().data()) << "the manifest refers to the table, it holds no copy";
  auto entry = std::find_if(m.page_files.begin(), m.page_files.end(),
                            [](const PageFile& f) { return f.path == "/index.html"; });
  ASSERT_NE(entry, m.page_files.end());
  // Every embedded file is keyed by an absolute path starting with '/' and carries non-empty
  // brotli data.
  for (const PageFile& f : m.page_files) {
    EXPECT_TRUE(f.path.starts_with("/")) << f.path;
    EXPECT_FALSE(f.brotli.empty()) << f.path;
  }
}

TEST(AppManifest, HostConfigServesThePageAndChecksTheGrant) {
  AppManifest m = generate_context();
  platform::HostConfig config = to_host_config(m);
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.default_icon, m.default_window_icon);
  EXPECT_EQ(config.dev_url, m.build.dev_url);

  ASSERT_TRUE(config.page_file);
  // "/" is served with the same body as "/index.html", that body is expected to contain markup,
  // and an unknown path yields no asset.
  std::optional<platform::PageAsset> root = config.page_file("/");
  std::optional<platform::PageAsset> index = config.page_file("/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->body, index->body);
  EXPECT_NE(index->body.find("<html"), std::string::npos);
  EXPECT_FALSE(config.page_file("/no-such-file.js"));

  ASSERT_TRUE(config.access);
  // access checks keys through the grant. A listed key passes for main at the local origin, while
  // an unlisted key or a non-local call fails.
  EXPECT_TRUE(config.access("plugin:window|hide", "main", true));
  EXPECT_FALSE(config.access("plugin:window|close", "main", true));
  EXPECT_FALSE(config.access("plugin:window|hide", "main", false));

  // With the grant pointer cleared, to_host_config still yields an access check, but it refuses
  // even a key the grant would allow.
  AppManifest without_grant = m;
  without_grant.grant = nullptr;
  EXPECT_FALSE(to_host_config(without_grant).access("plugin:window|hide", "main", true));
}

TEST(AppManifest, ContextThreadBodyGivesTheSameRecord) {
  AppManifest a = context_thread_body();
  EXPECT_EQ(a.identity.identifier, "PebbleLaneWorks.RaveloApp");
  EXPECT_EQ(a.windows.size(), 1u);
  // 8 * 1024 * 1024 is 8388608 bytes, an 8 MiB stack.
  EXPECT_EQ(CONTEXT_THREAD_STACK_SIZE, 8u * 1024 * 1024);
}

TEST(SemanticVersion, ParsesTheFormAndRejectsOthers) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> version;
  };
  // A version needs exactly three dot-separated numbers, without leading zeros or signs. An
  // optional pre-release may follow '-', and it must be non-empty with non-empty dot-separated
  // identifiers; optional build metadata may follow '+'. "1.2.3-a..b" fails on its empty
  // identifier.
  const Case cases[] = {
      {"0.1.22", SemanticVersion{0, 1, 22, "", ""}},
      {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
      {"1.0.0-rc.1", SemanticVersion{1, 0, 0, "rc.1", ""}},
      {"1.0.0+build.5", SemanticVersion{1, 0, 0, "", "build.5"}},
      {"1.0.0-beta+exp.sha.5114f85", SemanticVersion{1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"0.1", std::nullopt},
      {"0.1.22.0", std::nullopt},
      {"01.1.2", std::nullopt},
      {"1.-1.2", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.version) << c.text;
}

// The embedded picture is a baseline JPEG of 1024 x 1024 with three
// components, read from its frame header without a decoder.
TEST(Icons, EmbeddedJpegIsA1024BaselinePicture) {
  std::span<const std::uint8_t> jpeg = embedded_icon_jpeg();
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  std::optional<std::size_t> frame;
  // Each segment starts with 0xFF and a marker byte, followed by a two-byte big-endian length that
  // counts itself but not the marker, so the next segment begins at at + 2 + length. The walk
  // stops at a byte that is not 0xFF, or when fewer than four bytes remain.
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
    std::uint8_t marker = jpeg[at + 1];
    // Under the JPEG standard, 0xC1 to 0xCF are non-baseline frame markers, except 0xC4, 0xC8 and
    // 0xCC, which are other segment types and are skipped like any segment.
    if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      FAIL() << "frame marker " << std::hex << int(marker) << " is not baseline";
    if (marker == 0xC0) {
      frame = at;
      break;
    }
    at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  ASSERT_TRUE(frame) << "no baseline frame header";
  // Skipping four bytes passes the marker and the length. The frame header then holds the
  // precision, a two-byte height, a two-byte width and the component count.
  const std::uint8_t* sof = &jpeg[*frame + 4];
  EXPECT_EQ(sof[0], 8) << "sample precision";
  EXPECT_EQ(sof[1] << 8 | sof[2], 1024) << "height";
  EXPECT_EQ(sof[3] << 8 | sof[4], 1024) << "width";
  EXPECT_EQ(sof[5], 3) << "components";
}

TEST(Icons, DefaultWindowIconIsRgba256WithTheMarksColours) {
  const platform::RgbaImage& icon = default_window_icon();
  ASSERT_EQ(icon.width, 256);
  ASSERT_EQ(icon.height, 256);
  // 256 by 256 pixels at 4 bytes each is 262144 bytes.
  ASSERT_EQ(icon.pixels.size(), 262144u);
  EXPECT_EQ(&icon, &default_window_icon()) << "one buffer for the process";
  // Rows are 256 pixels of 4 bytes each, so pixel(40, 40) starts at byte (40 * 256 + 40) * 4 =
  // 41120.
  auto pixel = [&](int x, int y) { return &icon.pixels[(std::size_t(y) * 256 + x) * 4]; };
  // Rounded corners are transparent, the tile is opaque.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(255, 255)[3], 0);
  EXPECT_EQ(pixel(128, 20)[3], 255);
  // Top left of the tile is violet (#5a4fcf): blue well above red, so the
  // channels are in RGBA order; rows run from the top: the bottom right is
  // the cyan end of the gradient (#1e9bc8), green above red.
  const std::uint8_t* violet = pixel(40, 40);
  EXPECT_GT(violet[2], violet[0] + 80);
  const std::uint8_t* cyan = pixel(235, 200);
  EXPECT_GT(cyan[1], cyan[0] + 80);
}

}  // namespace
}  // namespace ravelo
