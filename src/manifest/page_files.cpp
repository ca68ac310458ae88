/*
 * Serves page files that are compiled into the program as Brotli data, each with a Content-Type.
 * serve_page_file turns an empty or "/" path into "/index.html", binary-searches the path-sorted
 * table, and decompresses into a buffer of the recorded size. It pairs the body with
 * mime_type_for, which matches the last segment's final extension, lowercased, against a fixed
 * table. The one-argument overload runs the same lookup over page_files().
 */
#include "manifest/page_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace ravelo {
namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

// Text types carry their charset: classic scripts and stylesheets would
// otherwise be decoded with the document's fallback encoding.
constexpr std::array MIME_TYPES{
    MimeEntry{".css", "text/css; charset=utf-8"},
    MimeEntry{".gif", "image/gif"},
    MimeEntry{".htm", "text/html; charset=utf-8"},
    MimeEntry{".html", "text/html; charset=utf-8"},
    MimeEntry{".ico", "image/x-icon"},
    MimeEntry{".jpeg", "image/jpeg"},
    MimeEntry{".jpg", "image/jpeg"},
    MimeEntry{".js", "text/javascript; charset=utf-8"},
    MimeEntry{".json", "application/json"},
    MimeEntry{".map", "application/json"},
    MimeEntry{".mjs", "text/javascript; charset=utf-8"},
    MimeEntry{".png", "image/png"},
    MimeEntry{".svg", "image/svg+xml"},
    MimeEntry{".txt", "text/plain; charset=utf-8"},
    MimeEntry{".wasm", "application/wasm"},
    MimeEntry{".webp", "image/webp"},
    MimeEntry{".woff", "font/woff"},
    MimeEntry{".woff2", "font/woff2"},
};

// Casting to unsigned char keeps negative char values away from std::tolower, where they are
// undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string mime_type_for(std::string_view path) {
  // Only the last segment is searched for a dot, so "/v1.2/readme" has no extension, while
  // "/assets/App.JS" gives ".js" and its JavaScript type.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = lower(name.substr(dot));
    for (const auto& entry : MIME_TYPES) {
      if (entry.extension == extension) return std::string(entry.type);
    }
  }
  return "application/octet-stream";
}

std::optional<platform::PageAsset> serve_page_file(std::span<const PageFile> table, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  // This needs the table sorted by the same string_view ordering; lower_bound only finds a
  // position, so the exact match is checked next.
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const PageFile& file, std::string_view p) { return file.path < p; });
  if (it == table.end() || it->path != path) return std::nullopt;

  std::string body(it->size, '\0');
  // This goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t decoded_size = body.size();
  const auto result = BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(body.data()));
  // The generator wrote the sizes beside the bytes; a mismatch means a corrupt
  // table, and half a file would be worse than none.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != it->size) return std::nullopt;
  return platform::PageAsset{mime_type_for(path), std::move(body)};
}

std::optional<platform::PageAsset> serve_page_file(std::string_view path) {
  return serve_page_file(page_files(), path);
}

}  // namespace ravelo
