#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravelo {

// Decodes the code point at text[i] and moves i past it. An ill-formed
// sequence (overlong forms and surrogates included) gives a negative value
// and moves i past its maximal ill-formed subpart, so one U+FFFD per subpart
// is the standard replacement.
inline std::int32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  UChar32 c;
  U8_NEXT(bytes, i, text.size(), c);
  return c;
}

bool is_valid_utf8(std::string_view text);

// True when the text holds nothing but White_Space code points (the empty
// text included). Ill-formed bytes count as text, so no odd byte run can pass
// for white space.
bool is_blank(std::string_view text);

// The text without White_Space code points at either end.
std::string_view trim_white_space(std::string_view text);

// The full lower-case mapping (U+0130 becomes two code points), root locale.
// Ill-formed bytes become U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace ravelo
