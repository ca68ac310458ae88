#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ravelo::ai {

// Appends the text escaped for the inside of a JSON string literal (without
// the quotation marks), byte for byte what nlohmann's compact writer produces
// for valid UTF-8 (quotation mark, reverse solidus
// and control characters escaped, everything else as it is), but without
// building a JSON value first: request bodies carry whole selections, and
// copying them through a document costs time and memory. Bytes that are not
// UTF-8 become U+FFFD, one per maximal ill-formed subpart.
void append_json_escaped(std::string& out, std::string_view text);

// How many bytes append_json_escaped appends for the text: a body escaped
// while it is sent announces its length first.
std::size_t json_escaped_size(std::string_view text);

// Reads the whole text as exactly one JSON value (RFC 8259: white space around
// it, nothing else; strings must be UTF-8). On a text without NUL bytes it
// accepts and rejects what nlohmann::json::parse does and reads the same
// value, including a leading byte order mark, which RFC 8259 lets a reader
// ignore, and numbers beyond the range of a double, which it rejects. A NUL
// byte is refused wherever it stands, while the library ends its input there
// and so accepts a value followed by a NUL and anything. Unlike the library,
// long strings are read in bulk and no second copy of each token is kept. The
// error is a short description with the byte offset.
std::expected<nlohmann::json, std::string> parse_json_document(std::string_view text);

// The same, reading from a body it takes over: a string that fills at least
// half of it (an answer holding a whole selection) is decoded in place and
// keeps the body's buffer, so the answer costs no second copy.
std::expected<nlohmann::json, std::string> parse_json_document_in_place(std::string&& text);

}  // namespace ravelo::ai
