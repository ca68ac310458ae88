// Any bytes as a provider's response body, read as the client reads it, in
// place. Besides crashes it checks the reader against nlohmann::json::parse:
// the same texts accepted and the same values read. The differences allowed:
// the library skips a leading byte order mark, which this reader refuses as
// not JSON, and it ends its input at a NUL byte, where this reader refuses
// the text (no JSON text holds one). The bytes escaped must be a JSON
// string, the library's own writing where they are UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/json_escape.hpp"
#include "ai/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = ravelo::ai::parse_json_document(std::string(text));

  std::string escaped = "\"";
  ravelo::ai::append_json_escaped(escaped, text);
  if (escaped.size() - 1 != ravelo::ai::json_escaped_size(text)) __builtin_trap();
  escaped.push_back('"');
  if (!json::parse(escaped, nullptr, /*allow_exceptions=*/false).is_string()) __builtin_trap();
  try {
    // Throws on bytes that are not UTF-8.
    if (escaped != json(std::string(text)).dump()) __builtin_trap();
  } catch (const json::type_error&) {
  }

  if (text.starts_with("\xEF\xBB\xBF")) {
    if (ours || ours.error() != "the response body is not valid JSON (byte 1)") __builtin_trap();
    return 0;
  }
  if (text.find('\0') != std::string_view::npos) {
    if (ours) __builtin_trap();
    return 0;
  }
  const json theirs = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (ours.has_value() == theirs.is_discarded()) __builtin_trap();
  if (!ours) return 0;
  // Comparing and writing recurse; very deep values are compared by kind only.
  const auto openings = std::ranges::count_if(text, [](char c) { return c == '[' || c == '{'; });
  if (openings > 2000) {
    if (ours->type() != theirs.type()) __builtin_trap();
    return 0;
  }
  if (*ours != theirs || ours->dump() != theirs.dump()) __builtin_trap();
  return 0;
}
