#pragma once

#include <string>
#include <string_view>

namespace ravelo::ai {

// The charset parameter of a Content-Type value ("text/html; charset=...",
// quoted or not), empty when there is none.
std::string charset_of(std::string_view content_type);

// The body as UTF-8 text, decoded by the charset its Content-Type names;
// UTF-8 when it names none or one without a converter. Malformed or unmapped
// bytes become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace ravelo::ai
