#pragma once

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

// Reads the whole text as exactly one JSON value (RFC 8259: white space around
// it, nothing else; strings must be UTF-8). Accepts and rejects what
// nlohmann::json::parse does, including a leading byte order mark, which RFC
// 8259 lets a reader ignore, and numbers beyond the range of a double, which
// it rejects. Unlike it, long strings are read in bulk and no second copy of
// each token is kept, so an answer holding a whole selection costs one copy
// of it, not three. The error is a short description with the byte offset.
std::expected<nlohmann::json, std::string> parse_json_document(std::string_view text);

}  // namespace ravelo::ai
