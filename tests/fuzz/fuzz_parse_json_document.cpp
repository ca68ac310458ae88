// Any bytes as a provider's response body. Besides crashes it checks the
// reader against nlohmann::json::parse: the same texts accepted and the same
// values read. The one difference allowed: the library ends its input at a
// NUL byte, where this reader refuses the text (no JSON text holds one).
// Reading in place must give what reading a view gives, and the bytes
// escaped must be a JSON string, the library's own writing where they are
// UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = ravelo::ai::parse_json_document(text);
  const auto in_place = ravelo::ai::parse_json_document_in_place(std::string(text));
  if (in_place.has_value() != ours.has_value()) __builtin_trap();
  if (!ours && in_place.error() != ours.error()) __builtin_trap();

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
    if (ours->type() != theirs.type() || in_place->type() != theirs.type()) __builtin_trap();
    return 0;
  }
  if (*ours != theirs || *in_place != theirs || ours->dump() != theirs.dump()) __builtin_trap();
  return 0;
}
