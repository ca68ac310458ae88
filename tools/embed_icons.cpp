// Build-time tool: turns the committed icon files into C++ sources, so that
// the program carries its pictures and decodes nothing at start-up.
//   embed_icons jpeg <picture.jpg> <out.cpp>
//       the file's bytes as embedded_icon_jpeg()
//   embed_icons ico-rgba <icon.ico> <size> <out.cpp>
//       the size x size image of the icon file as raw RGBA rows, top first,
//       as default_window_icon()
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// No bounds checks: callers make sure the bytes exist. The top byte of le32 is widened first, so a
// value of 0x80 or more is not shifted into an int's sign bit.
std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// One decimal value per byte, with a line feed after every 32, in a 16-byte aligned array sized to
// the data.
void write_array(std::ostream& out, const char* name, const Bytes& data) {
  out << "alignas(16) const std::uint8_t " << name << "[" << data.size() << "] = {\n";
  for (std::size_t i = 0; i < data.size(); ++i) {
    out << unsigned(data[i]) << ',';
    if (i % 32 == 31) out << '\n';
  }
  out << "};\n";
}

// An identical file is left untouched, keeping its time stamp, so nothing that depends on it
// rebuilds; that case counts as success.
bool write_if_changed(const char* path, const std::string& text) {
  if (auto old = read_file(path); old && std::string(old->begin(), old->end()) == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

std::optional<Bytes> png_to_rgba(const Bytes& png, int size, std::string& error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* err = nullptr;
  // Close finishes the decode and reports a truncated or broken picture, so both calls must
  // succeed; && skips close once write has failed.
  bool ok =
      gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) && gdk_pixbuf_loader_close(loader, &err);
  if (!ok) {
    error = err ? err->message : "cannot decode the PNG entry";
    if (err) g_error_free(err);
    g_object_unref(loader);
    return std::nullopt;
  }
  // The pixbuf is owned by the loader, so only the loader is released below.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  std::optional<Bytes> result;
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    error = "the PNG entry is not an 8-bit picture of the size its directory gives";
  } else {
    Bytes rgba(std::size_t(size) * size * 4);
    const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
    // Rows lie rowstride bytes apart, which may exceed size times channels, so pixels are found
    // through it: at stride 100 with 3 channels, pixel (2, 1) starts at 1 * 100 + 2 * 3 = 106. RGB
    // pictures get alpha 255.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const guint8* p = src + std::size_t(y) * stride + std::size_t(x) * channels;
        std::uint8_t* q = &rgba[(std::size_t(y) * size + x) * 4];
        q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = channels == 4 ? p[3] : 255;
      }
    result = std::move(rgba);
  }
  g_object_unref(loader);
  return result;
}

// A 32-bit BITMAPINFOHEADER entry: BGRA rows from the bottom; its height
// counts the AND mask too, which 32-bit pictures do not need.
std::optional<Bytes> dib_to_rgba(const Bytes& dib, int size, std::string& error) {
  // Fields read: header length at 0 (at least 40), width at 4, bits per pixel at 14, compression
  // at 16 (0, uncompressed). The height at 8 is not compared.
  if (dib.size() < 40 || le32(dib, 0) < 40 || int(le32(dib, 4)) != size || le16(dib, 14) != 32 ||
      le32(dib, 16) != 0) {
    error = "the entry is not an uncompressed 32-bit bitmap of its size";
    return std::nullopt;
  }
  std::size_t header = le32(dib, 0);
  std::size_t row = std::size_t(size) * 4;
  // Only the colour rows are required: size 16 needs header + 64 * 16 = header + 1024 bytes, and
  // no AND mask.
  if (dib.size() < header + row * size) {
    error = "the bitmap entry is cut short";
    return std::nullopt;
  }
  Bytes rgba(row * size);
  for (int y = 0; y < size; ++y) {
    // Output row y comes from stored row size - 1 - y, and each BGRA pixel becomes RGBA by
    // swapping bytes 0 and 2.
    const std::uint8_t* src = &dib[header + row * (size - 1 - y)];
    for (int x = 0; x < size; ++x) {
      std::uint8_t* q = &rgba[(std::size_t(y) * size + x) * 4];
      q[0] = src[x * 4 + 2], q[1] = src[x * 4 + 1], q[2] = src[x * 4], q[3] = src[x * 4 + 3];
    }
  }
  return rgba;
}

std::optional<Bytes> ico_entry_rgba(const Bytes& ico, int size, std::string& error) {
  // Needs the 6-byte header with reserved 0 and type 1; a cursor file, type 2, is refused.
  if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1) {
    error = "not an icon file";
    return std::nullopt;
  }
  std::size_t count = le16(ico, 4);
  for (std::size_t i = 0; i < count; ++i) {
    // 16-byte directory entries follow the header; a directory cut short ends the search with the
    // no-entry message.
    std::size_t at = 6 + 16 * i;
    if (ico.size() < at + 16) break;
    // A byte cannot hold 256, so 0 means it.
    int width = ico[at] ? ico[at] : 256;
    int height = ico[at + 1] ? ico[at + 1] : 256;
    // The first square entry of the requested size is taken, whatever its colour depth.
    if (width != size || height != size) continue;
    std::size_t length = le32(ico, at + 8), offset = le32(ico, at + 12);
    // Compared in two steps, so offset + length is never formed before offset is known to fit.
    if (offset > ico.size() || length > ico.size() - offset) {
      error = "the entry lies outside the file";
      return std::nullopt;
    }
    Bytes entry(ico.begin() + offset, ico.begin() + offset + length);
    // Entries starting with the PNG signature's first four bytes go to the PNG decoder, all others
    // to the bitmap reader.
    static const std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G'};
    if (entry.size() >= 4 && std::memcmp(entry.data(), PNG_SIGNATURE, 4) == 0)
      return png_to_rgba(entry, size, error);
    return dib_to_rgba(entry, size, error);
  }
  error = "no " + std::to_string(size) + " x " + std::to_string(size) + " entry";
  return std::nullopt;
}

int fail(const std::string& message) {
  std::cerr << "embed_icons: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing mode becomes empty and falls through to the usage message.
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "jpeg" && argc == 4) {
    auto jpeg = read_file(argv[2]);
    if (!jpeg) return fail(std::string("cannot read ") + argv[2]);
    if (jpeg->size() < 3 || (*jpeg)[0] != 0xFF || (*jpeg)[1] != 0xD8)
      return fail(std::string(argv[2]) + " is not a JPEG file");
    std::ostringstream out;
    out << "// Generated from " << argv[2] << " by embed_icons.\n"
        << "#include \"manifest/icons.hpp\"\n\nnamespace ravelo {\nnamespace {\n";
    write_array(out, "EMBEDDED_ICON_JPEG", *jpeg);
    out << "}  // namespace\n\nstd::span<const std::uint8_t> embedded_icon_jpeg() { return "
           "EMBEDDED_ICON_JPEG; }\n\n"
        << "}  // namespace ravelo\n";
    return write_if_changed(argv[3], out.str()) ? 0 : fail(std::string("cannot write ") + argv[3]);
  }
  if (mode == "ico-rgba" && argc == 5) {
    auto ico = read_file(argv[2]);
    if (!ico) return fail(std::string("cannot read ") + argv[2]);
    // atoi yields 0 for text that is not a number, which the range check refuses; 256 is the
    // largest size a directory entry can give.
    int size = std::atoi(argv[3]);
    if (size < 1 || size > 256) return fail("the size must be 1 to 256");
    std::string error;
    auto rgba = ico_entry_rgba(*ico, size, error);
    if (!rgba) return fail(std::string(argv[2]) + ": " + error);
    std::ostringstream out;
    out << "// Generated from " << argv[2] << " by embed_icons.\n"
        << "#include \"manifest/icons.hpp\"\n\n#include <iterator>\n\nnamespace ravelo {\nnamespace {\n";
    write_array(out, "WINDOW_ICON_PIXELS", *rgba);
    // The generated function keeps the image in a function-local static, built on its first call
    // from the array's begin and end.
    out << "}  // namespace\n\nconst platform::RgbaImage& default_window_icon() {\n"
        << "  static const platform::RgbaImage IMAGE{" << size << ", " << size
        << ", {std::begin(WINDOW_ICON_PIXELS), std::end(WINDOW_ICON_PIXELS)}};\n"
        << "  return IMAGE;\n}\n\n}  // namespace ravelo\n";
    // Exit status 0 when the output was written or already matched, otherwise 1 with a message.
    return write_if_changed(argv[4], out.str()) ? 0 : fail(std::string("cannot write ") + argv[4]);
  }
  // Any other mode or argument count ends with the usage message and status 1.
  return fail("usage: embed_icons jpeg <in.jpg> <out.cpp> | ico-rgba <in.ico> <size> <out.cpp>");
}
