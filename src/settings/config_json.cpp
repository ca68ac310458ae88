/*
 * Reads and writes the settings JSON. read_app_config refuses a byte-order mark or NUL, then
 * streams the text through FileSax, which keeps only the known members and refuses duplicates, and
 * hands the kept value to read_config_value, which types each field and reports the first fault in
 * a fixed wording such as "invalid type: ..., expected ..." or "missing field `...`".
 * read_new_config_arg runs the same check on a command's argument under its own prefix. Writing
 * builds an ordered value in declaration order and dumps it compact or indented.
 */
#include "settings/config_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravelo {
namespace {

using nlohmann::json;
using Failure = std::unexpected<std::string>;

// Put before every failure of read_new_config_arg, naming the command and its argument.
constexpr std::string_view ARG_ERROR_PREFIX = "invalid args `newConfig` for command `save_config`: ";

// Shortest text that reads back as the same double, always in positional
// notation and always with a decimal point ("2.0", "0.0001", "1e21" as
// "1000000000000000000000.0").
std::string format_float(double x) {
  // NaN and the infinities have no digit form, so they are returned as words.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  // Scientific form gives the shortest round-trip digits with an exponent: 1e21 gives "1e+21",
  // 0.0001 gives "1e-04".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";  // cannot happen with this buffer
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  // The mantissa's digits without the point: "1.25e+02" gives "125" with exponent 2.
  const auto e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  // from_chars refuses a leading '+', so it is dropped; a '-' is read as part of the number.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // The value is 0.<digits> times ten to the power of `point`.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  // 0.0001: exponent -4, point -3, so "0." then three zeros then "1" gives "0.0001".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Gives messages such as "invalid type: integer `5`, expected a string".
std::string invalid_type(const json& value, std::string_view expected) {
  std::string text = "invalid type: ";
  text += describe_json_value(value);
  text += ", expected ";
  text += expected;
  return text;
}

std::string missing_field(std::string_view key) {
  std::string text = "missing field `";
  text += key;
  text += '`';
  return text;
}

std::expected<std::string, std::string> read_string(const json& value) {
  if (!value.is_string()) return Failure(invalid_type(value, "a string"));
  return value.get_ref<const json::string_t&>();
}

std::expected<std::uint32_t, std::string> read_u32(const json& value) {
  constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
  // A non-negative integer is tested here first; a float such as 2.0 falls to the type error even
  // when whole.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > U32_MAX) return Failure("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // -1 gives "invalid value: integer `-1`, expected u32"; 4294967296 fails the same way.
    if (n < 0 || static_cast<std::uint64_t>(n) > U32_MAX)
      return Failure("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  return Failure(invalid_type(value, "u32"));
}

std::expected<Action, std::string> read_action(const json& value) {
  if (!value.is_object()) return Failure(invalid_type(value, "struct Action"));
  struct Field {
    const char* key;
    std::string Action::*member;
  };
  // Present members are read in ascending key order; absent ones are looked
  // for in declaration order, after every present one was read.
  static const Field BY_KEY[] = {
      {"hotkey", &Action::hotkey}, {"id", &Action::id}, {"name", &Action::name}, {"prompt", &Action::prompt}};
  static const Field DECLARED[] = {
      {"id", &Action::id}, {"name", &Action::name}, {"hotkey", &Action::hotkey}, {"prompt", &Action::prompt}};
  Action action;
  for (const Field& field : BY_KEY) {
    const auto it = value.find(field.key);
    if (it == value.end()) continue;
    auto text = read_string(*it);
    if (!text) return Failure(std::move(text.error()));
    action.*field.member = std::move(*text);
  }
  for (const Field& field : DECLARED) {
    // Reached only when every present field was a string; {"hotkey": "x"} gives "missing field
    // `id`".
    if (!value.contains(field.key)) return Failure(missing_field(field.key));
  }
  return action;
}

std::expected<AppConfig, std::string> read_config_value(const json& value) {
  // Defaults for absent fields: version 0, provider "openai", no key, no preview, no actions. The
  // model has none and is required.
  if (!value.is_object()) return Failure(invalid_type(value, "struct AppConfig"));
  AppConfig config;
  config.config_version = 0;
  config.provider = "openai";
  config.api_key = std::nullopt;
  config.preview_before_paste = false;

  // Ascending key order: actions, api_key, config_version, model,
  // preview_before_paste, provider.
  if (const auto it = value.find("actions"); it != value.end()) {
    if (!it->is_array()) return Failure(invalid_type(*it, "a sequence"));
    config.actions.reserve(it->size());
    for (const json& element : *it) {
      auto action = read_action(element);
      if (!action) return Failure(std::move(action.error()));
      config.actions.push_back(std::move(*action));
    }
  }
  // A null key and an absent key both mean no key.
  if (const auto it = value.find("api_key"); it != value.end() && !it->is_null()) {
    auto text = read_string(*it);
    if (!text) return Failure(std::move(text.error()));
    config.api_key = std::move(*text);
  }
  if (const auto it = value.find("config_version"); it != value.end()) {
    auto version = read_u32(*it);
    if (!version) return Failure(std::move(version.error()));
    config.config_version = *version;
  }
  // The iterator is kept so that a missing model is reported only after every present field
  // passed.
  const auto model = value.find("model");
  if (model != value.end()) {
    auto text = read_string(*model);
    if (!text) return Failure(std::move(text.error()));
    config.model = std::move(*text);
  }
  if (const auto it = value.find("preview_before_paste"); it != value.end()) {
    if (!it->is_boolean()) return Failure(invalid_type(*it, "a boolean"));
    config.preview_before_paste = it->get<bool>();
  }
  if (const auto it = value.find("provider"); it != value.end()) {
    auto text = read_string(*it);
    if (!text) return Failure(std::move(text.error()));
    config.provider = std::move(*text);
  }
  // {} gives "missing field `model`", but {"provider": 1} gives the provider's type error first.
  if (model == value.end()) return Failure(missing_field("model"));
  return config;
}

// Builds the parts of the file's value that the reader looks at, and refuses
// a known key that occurs twice in the configuration or in an action (a
// parsed object could no longer tell). Unknown members and the contents of
// values the reader only names by type are not kept.
class FileSax : public nlohmann::json_sax<json> {
 public:
  // The kept value of the whole text; read_config_value looks only at this.
  json root;
  // The message of whatever stopped the parse; empty when the parser stopped without one.
  std::string error;

  // Scalars go where put places them; a value that is not kept is dropped, and parsing goes on.
  bool null() override { return place(json(nullptr)); }
  bool boolean(bool v) override { return place(json(v)); }
  bool number_integer(number_integer_t v) override { return place(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return place(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return place(json(v)); }
  bool string(string_t& v) override { return place(json(std::move(v))); }
  // The reader only names a byte array by its type, so its bytes are not kept.
  bool binary(binary_t&) override { return place(json::binary({})); }

  // The outermost object is the configuration and an object directly inside the actions list is an
  // action; any other object keeps none of its members. A slot that is not kept makes the frame
  // Other with no value, so nothing below is kept either.
  bool start_object(std::size_t) override {
    Kind kind = Kind::Other;
    if (stack_.empty()) {
      kind = Kind::Config;
    } else if (stack_.back().kind == Kind::ActionList) {
      kind = Kind::Action;
    }
    json* slot = put(json::object());
    if (slot == nullptr) kind = Kind::Other;
    stack_.push_back(Frame{slot, kind, false, 0, {}});
    return true;
  }

  // key still holds the last known key after an unknown one, so skip_value must be checked too, or
  // an unknown key's array after "actions" would be read as actions.
  bool start_array(std::size_t) override {
    Kind kind = Kind::Other;
    if (!stack_.empty() && stack_.back().kind == Kind::Config && !stack_.back().skip_value &&
        stack_.back().key == "actions") {
      kind = Kind::ActionList;
    }
    json* slot = put(json::array());
    if (slot == nullptr) kind = Kind::Other;
    stack_.push_back(Frame{slot, kind, false, 0, {}});
    return true;
  }

  // The finished value already lives in its parent or in root.
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  // Only kept configuration and action frames look at keys. A known key sets its bit in seen;
  // {"model":"a","model":"b"} stops at the second with "duplicate field `model`". An unknown key
  // marks its value as not kept, and may repeat freely.
  bool key(string_t& k) override {
    Frame& top = stack_.back();
    if (top.value == nullptr) return true;
    const std::string_view* names = nullptr;
    std::size_t count = 0;
    static constexpr std::string_view CONFIG_KEYS[] = {"config_version",       "provider", "model", "api_key",
                                                       "preview_before_paste", "actions"};
    static constexpr std::string_view ACTION_KEYS[] = {"id", "name", "hotkey", "prompt"};
    if (top.kind == Kind::Config) {
      names = CONFIG_KEYS;
      count = std::size(CONFIG_KEYS);
    } else if (top.kind == Kind::Action) {
      names = ACTION_KEYS;
      count = std::size(ACTION_KEYS);
    } else {
      return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] != k) continue;
      const unsigned bit = 1u << i;
      if ((top.seen & bit) != 0) {
        error = "duplicate field `" + k + "`";
        return false;
      }
      top.seen |= bit;
      top.skip_value = false;
      top.key = std::move(k);
      return true;
    }
    top.skip_value = true;
    return true;
  }

  // Returning false stops the parse, and sax_parse then returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  enum class Kind { Config, ActionList, Action, Other };
  struct Frame {
    json* value;  // nullptr: skipped, nothing below it is kept
    Kind kind;
    // True after an unknown key: its value is not kept.
    bool skip_value = false;
    // Bit i is set once the i-th known key has appeared in this object.
    unsigned seen = 0;
    // The last known key, under which put places the next value.
    std::string key;
  };

  // Dropping a value is never a failure, so this always lets parsing go on.
  bool place(json v) {
    put(std::move(v));
    return true;
  }

  // Where the next value goes, or nullptr when it is not kept. Pointers into
  // an array stay valid because an array only grows after its last element
  // is complete.
  json* put(json v) {
    // With no open frame the value is the whole text.
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& top = stack_.back();
    if (top.value == nullptr) return nullptr;
    switch (top.kind) {
      case Kind::Config:
      case Kind::Action: {
        if (top.skip_value) return nullptr;
        // The key is known and not seen before in this object, so this creates the member and
        // never overwrites one.
        json& slot = (*top.value)[top.key];
        slot = std::move(v);
        return &slot;
      }
      case Kind::ActionList:
        top.value->push_back(std::move(v));
        return &top.value->back();
      // A container of a known key keeps nothing inside: {"model": {"x": 1}} keeps "model" as an
      // empty object, which the reader reports as "map".
      case Kind::Other:
        return nullptr;
    }
    // Not reached: every Kind returns in the switch.
    return nullptr;
  }

  std::vector<Frame> stack_;
};

// ordered_json keeps members in the order they are set: declaration order.
nlohmann::ordered_json to_ordered_json(const AppConfig& config) {
  nlohmann::ordered_json actions = nlohmann::ordered_json::array();
  for (const Action& action : config.actions) {
    // Each action's members are set in declaration order, as for AppConfig below.
    nlohmann::ordered_json& item = actions.emplace_back();
    item["id"] = action.id;
    item["name"] = action.name;
    item["hotkey"] = action.hotkey;
    item["prompt"] = action.prompt;
  }
  nlohmann::ordered_json out;
  out["config_version"] = config.config_version;
  out["provider"] = config.provider;
  out["model"] = config.model;
  // No key is written as null rather than left out; the reader takes null as no key, so the value
  // reads back the same.
  out["api_key"] = config.api_key ? nlohmann::ordered_json(*config.api_key) : nlohmann::ordered_json(nullptr);
  out["preview_before_paste"] = config.preview_before_paste;
  out["actions"] = std::move(actions);
  return out;
}

// Every text reaching the writer has passed a JSON parser or is a literal of
// ours, so it is valid UTF-8; should one ever not be, a replacement character
// keeps the file readable instead of the write throwing.
std::string dump(const AppConfig& config, int indent) {
  // ensure_ascii is false, so non-ASCII text is written as UTF-8 rather than escaped.
  return to_ordered_json(config).dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// The wording for a value inside error messages: integer `5`, string "abc", floating point `2.0`,
// map, sequence.
std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      // Through format_float, so a float 2 shows as "2.0" and is told apart from the integer 2.
      return "floating point `" + format_float(value.get<double>()) + "`";
    case json::value_t::string:
      return "string \"" + value.get_ref<const json::string_t&>() + "\"";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    // A discarded value is described as null.
    case json::value_t::discarded:
      break;
  }
  return "null";
}

std::expected<AppConfig, std::string> read_app_config(std::string_view file_text) {
  // The parser would skip a byte-order mark; the file must not have one.
  if (file_text.starts_with("\xEF\xBB\xBF")) return Failure("byte-order mark");
  // The parser ends the text at a NUL byte; valid JSON holds none anywhere.
  if (file_text.find('\0') != std::string_view::npos) return Failure("NUL byte");
  FileSax sax;
  bool parsed = false;
  try {
    // Strict: nothing but whitespace may follow the value. Comments are not ignored, so they are
    // syntax errors.
    parsed = json::sax_parse(file_text.begin(), file_text.end(), &sax, nlohmann::detail::input_format_t::json,
                             true, false);
  } catch (const json::exception& e) {
    // A parser exception becomes the failure text instead of escaping.
    return Failure(e.what());
  }
  if (!parsed) return Failure(sax.error.empty() ? std::string("unreadable") : sax.error);
  // The streaming pass checked syntax and duplicates only; types and required fields are checked
  // here.
  return read_config_value(sax.root);
}

std::expected<AppConfig, std::string> read_new_config_arg(const json& args) {
  // Arguments that are not an object count as lacking newConfig.
  const auto it = args.is_object() ? args.find("newConfig") : args.end();
  if (it == args.end())
    return Failure(std::string(ARG_ERROR_PREFIX) + "command save_config missing required key newConfig");
  auto config = read_config_value(*it);
  // For example, newConfig {} gives the prefix followed by "missing field `model`".
  if (!config) return Failure(std::string(ARG_ERROR_PREFIX) + config.error());
  return config;
}

// Indent -1: the whole value on one line.
std::string app_config_to_json(const AppConfig& config) { return dump(config, -1); }

// Two-space indentation, one member per line.
std::string app_config_to_pretty_json(const AppConfig& config) { return dump(config, 2); }

}  // namespace ravelo
