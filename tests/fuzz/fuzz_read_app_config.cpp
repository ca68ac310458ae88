// Any bytes as the settings file's text. Besides crashes it checks that
// whatever is read writes out (in both forms) to text that reads back the
// same, and that the file's rules agree with the argument's on a value both
// can hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/config_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = ravelo::read_app_config(text);
  if (config) {
    if (ravelo::read_app_config(ravelo::app_config_to_pretty_json(*config)) != config) __builtin_trap();
    if (ravelo::read_app_config(ravelo::app_config_to_json(*config)) != config) __builtin_trap();
  }

  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return 0;
  json args = json::object();
  args["newConfig"] = std::move(parsed);  // moved: a copy would recurse into deep values
  const auto from_arg = ravelo::read_new_config_arg(args);
  // A file that reads is an argument that reads, with the same result.
  if (config && from_arg != config) __builtin_trap();
  return 0;
}
