#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace ravelo::ai {

// Reads the whole body as exactly one JSON value (RFC 8259: white space
// around it, nothing else; strings must be UTF-8). On a text without NUL
// bytes that does not start with a byte order mark it accepts and rejects
// what nlohmann::json::parse does and reads the same value, including numbers
// beyond the range of a double, which it rejects. A byte order mark is not
// white space, so a body that starts with one is refused, while the library
// skips it; a NUL byte is refused wherever it stands, while the library ends
// its input there and so accepts a value followed by a NUL and anything.
//
// The body is taken over and its strings are decoded in place: a string that
// fills at least half of it (an answer holding a whole selection) keeps the
// body's buffer, so the answer costs no second copy. The error is a short
// description with the byte offset.
std::expected<nlohmann::json, std::string> parse_json_document(std::string&& body);

}  // namespace ravelo::ai
