// Any JSON value as the argument object of save_config, and wrapped as its
// `newConfig`. Besides crashes it checks that failures carry the command's
// prefix and that what is read survives the compact form unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/config_json.hpp"

namespace {

void check(const nlohmann::json& args) {
  const auto config = ravelo::read_new_config_arg(args);
  if (!config) {
    if (!config.error().starts_with("invalid args `newConfig` for command `save_config`: ")) __builtin_trap();
    return;
  }
  nlohmann::json again = nlohmann::json::object();
  again["newConfig"] = nlohmann::json::parse(ravelo::app_config_to_json(*config));
  if (ravelo::read_new_config_arg(again) != config) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  check(value);
  nlohmann::json args = nlohmann::json::object();
  args["newConfig"] = std::move(value);
  check(args);
  return 0;
}
