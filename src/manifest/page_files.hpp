#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/window_host.hpp"

namespace ravelo {

// One embedded page file: its path as the page requests it ("/index.html"),
// its bytes Brotli-compressed, and the size they decompress to.
struct PageFile {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
  std::size_t size;
};

// The table generated from the page build's output, sorted by path.
std::span<const PageFile> page_files();

// The page file for a request path ("/" answers "/index.html"), decompressed,
// with its MIME type; nullopt when the table has no such file.
std::optional<platform::PageAsset> serve_page_file(std::string_view path);

// The same lookup over any table sorted by path.
std::optional<platform::PageAsset> serve_page_file(std::span<const PageFile> table, std::string_view path);

// The Content-Type for a file path, chosen by its extension.
std::string mime_type_for(std::string_view path);

}  // namespace ravelo
