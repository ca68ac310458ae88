// Build-time tool: compresses every file of a folder with Brotli into a C++
// source holding the page-file table (see src/manifest/page_files.hpp).
//
//   embed_page <input-folder> <output.cpp> [--depfile <file>]
//       The depfile lists every file and folder read, so that a changed, added
//       or removed file regenerates the table.
//   embed_page --scan <target> <depfile> <folder> [--exclude <name>]...
//       Writes only a depfile for <target> listing the folder's files, for
//       build steps (the page build) whose inputs nobody lists.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string path;  // "/assets/x.js"
  fs::path file;
};

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> compress(const std::string& bytes, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = 16;  // the bound is 0 only for inputs too large to bound
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

bool is_text(const std::string& path) {
  for (const char* ext : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map"}) {
    const std::string e(ext);
    if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

std::string depfile_escape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

bool write_depfile(const std::string& depfile, const std::string& target, const std::vector<fs::path>& deps) {
  std::ostringstream out;
  out << depfile_escape(target) << ":";
  for (const auto& dep : deps) out << " \\\n  " << depfile_escape(dep.string());
  out << "\n";
  std::ofstream file(depfile, std::ios::binary | std::ios::trunc);
  file << out.str();
  return static_cast<bool>(file);
}

// Rewrites the output only when its content changes, so that an unchanged
// page does not recompile the table.
bool write_if_changed(const fs::path& output, const std::string& content) {
  if (auto old = read_file(output); old && *old == content) return true;
  const fs::path temp = output.string() + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) return false;
  }
  std::error_code ec;
  fs::rename(temp, output, ec);
  return !ec;
}

// Every regular file below root (following links), and every folder visited.
void walk(const fs::path& root, const std::set<std::string>& excluded, std::vector<Input>& files,
          std::vector<fs::path>& folders) {
  folders.push_back(root);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    const auto& entry = *it;
    if (entry.is_directory()) {
      if (excluded.count(entry.path().filename().string()) != 0) {
        it.disable_recursion_pending();
        continue;
      }
      folders.push_back(entry.path());
    } else if (entry.is_regular_file()) {
      std::string relative = fs::relative(entry.path(), root).generic_string();
      files.push_back({"/" + relative, entry.path()});
    }
  }
  std::sort(files.begin(), files.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
}

std::string cpp_string_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

int scan(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: embed_page --scan <target> <depfile> <folder> [--exclude <name>]...\n";
    return 2;
  }
  const std::string target = argv[2], depfile = argv[3];
  const fs::path root = fs::absolute(argv[4]);
  std::set<std::string> excluded;
  for (int i = 5; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--exclude") excluded.insert(argv[i + 1]);
  }
  std::vector<Input> files;
  std::vector<fs::path> deps;
  try {
    walk(root, excluded, files, deps);
  } catch (const fs::filesystem_error& e) {
    std::cerr << "embed_page: " << e.what() << "\n";
    return 1;
  }
  for (const auto& f : files) deps.push_back(f.file);
  return write_depfile(depfile, target, deps) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--scan") return scan(argc, argv);
  if (argc < 3) {
    std::cerr << "usage: embed_page <input-folder> <output.cpp> [--depfile <file>]\n";
    return 2;
  }
  const fs::path input = fs::absolute(argv[1]);
  const fs::path output = argv[2];
  std::optional<std::string> depfile;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--depfile" && i + 1 < argc) {
      depfile = argv[++i];
    } else {
      std::cerr << "embed_page: unknown argument " << arg << "\n";
      return 2;
    }
  }

  std::vector<Input> files;
  std::vector<fs::path> deps;
  if (!fs::is_directory(input)) {
    std::cerr << "embed_page: " << input.string() << " is not a folder\n";
    return 1;
  }
  try {
    walk(input, {}, files, deps);
  } catch (const fs::filesystem_error& e) {
    std::cerr << "embed_page: " << e.what() << "\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by embed_page from " << input.generic_string() << "; do not edit.\n"
      << "#include \"manifest/page_files.hpp\"\n\nnamespace ravelo {\nnamespace {\n\n";
  std::size_t raw_total = 0, stored_total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto bytes = read_file(files[i].file);
    if (!bytes) {
      std::cerr << "embed_page: cannot read " << files[i].file.string() << "\n";
      return 1;
    }
    const auto packed = compress(*bytes, is_text(files[i].path));
    if (!packed) {
      std::cerr << "embed_page: cannot compress " << files[i].file.string() << "\n";
      return 1;
    }
    raw_total += bytes->size();
    stored_total += packed->size();
    out << "// " << files[i].path << ": " << bytes->size() << " bytes, " << packed->size() << " stored\n"
        << "constexpr std::uint8_t file_" << i << "[] = {";
    for (std::size_t j = 0; j < packed->size(); ++j) {
      if (j % 20 == 0) out << "\n   ";
      out << ' ' << static_cast<unsigned>(static_cast<unsigned char>((*packed)[j])) << ',';
    }
    out << "\n};\n";
    deps.push_back(files[i].file);
    files[i].path = cpp_string_literal(files[i].path) + ", {file_" + std::to_string(i) + ", sizeof file_" +
                    std::to_string(i) + "}, " + std::to_string(bytes->size());
  }
  out << "\nconstexpr PageFile TABLE[] = {\n";
  for (const auto& f : files) out << "    {" << f.path << "},\n";
  if (files.empty()) out << "    {\"\", {}, 0},  // an empty folder: no file, see below\n";
  out << "};\n\n}  // namespace\n\n"
      << "// " << files.size() << " files, " << stored_total << " bytes stored for " << raw_total
      << " served.\n"
      << "std::span<const PageFile> page_files() { return std::span<const PageFile>(TABLE, " << files.size()
      << "); }\n\n}  // namespace ravelo\n";

  if (!write_if_changed(output, out.str())) {
    std::cerr << "embed_page: cannot write " << output.string() << "\n";
    return 1;
  }
  if (depfile && !write_depfile(*depfile, output.string(), deps)) {
    std::cerr << "embed_page: cannot write " << *depfile << "\n";
    return 1;
  }
  return 0;
}
