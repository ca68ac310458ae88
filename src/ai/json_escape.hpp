#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace ravelo::ai
