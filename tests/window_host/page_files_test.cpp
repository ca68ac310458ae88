// The page-file table generated from tests/window_host/pages.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "manifest/page_files.hpp"

namespace {

namespace fs = std::filesystem;
using ravelo::PageFile;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageFiles, EveryFileOfTheFolderRoundTrips) {
  const fs::path root = RAVELO_FIXTURE_PAGES;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string path = "/";  // appended, not "/" + ...: GCC 12 warns falsely on that
    path += fs::relative(entry.path(), root).generic_string();
    on_disk.insert(path);
    const auto served = ravelo::serve_page_file(path);
    ASSERT_TRUE(served.has_value()) << path;
    const std::string bytes = read_file(entry.path());
    EXPECT_TRUE(served->body == bytes)
        << path << ": " << served->body.size() << " bytes served, " << bytes.size() << " on disk";
  }
  std::set<std::string> in_table;
  for (const auto& file : ravelo::page_files()) in_table.emplace(file.path);
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(on_disk.count("/nested/deeper/data.json") && on_disk.count("/empty.txt") &&
              on_disk.count("/nested/blob.bin"));
  const auto table = ravelo::page_files();
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const PageFile& a, const PageFile& b) { return a.path < b.path; }));
}

TEST(PageFiles, RootAnswersTheEntryPageAndUnknownPathsNothing) {
  const auto index = ravelo::serve_page_file("/index.html");
  ASSERT_TRUE(index.has_value());
  const auto root = ravelo::serve_page_file("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->body, index->body);
  EXPECT_EQ(root->mime_type, "text/html; charset=utf-8");
  for (const char* missing :
       {"/missing.js", "index.html", "/INDEX.HTML", "/assets", "/assets/", "/index.html/"}) {
    EXPECT_FALSE(ravelo::serve_page_file(missing).has_value()) << missing;
  }
}

TEST(PageFiles, MimeTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-CG83C1zG.js", "text/javascript; charset=utf-8"},
      {"/assets/index-BmwzcDer.css", "text/css; charset=utf-8"},
      {"/ravelo.svg", "image/svg+xml"},
      {"/icons/32x32.PNG", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/data.json", "application/json"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(ravelo::mime_type_for(path), type) << path;
}

std::vector<std::uint8_t> compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(PageFiles, ADamagedEntryIsNotServedHalfWay) {
  const std::string body = "<p>hello</p>";
  const auto good = compress(body);
  const std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5};
  const PageFile table[] = {
      {"/garbage.html", garbage, 12},
      {"/good.html", good, body.size()},
      {"/long.html", good, body.size() + 1},
      {"/short.html", good, body.size() - 1},
      {"/truncated.html", std::span(good).first(good.size() / 2), body.size()},
  };
  ASSERT_TRUE(ravelo::serve_page_file(table, "/good.html").has_value());
  EXPECT_EQ(ravelo::serve_page_file(table, "/good.html")->body, body);
  for (const char* bad : {"/garbage.html", "/long.html", "/short.html", "/truncated.html"}) {
    EXPECT_FALSE(ravelo::serve_page_file(table, bad).has_value()) << bad;
  }
}

}  // namespace
