#pragma once

#include <string_view>

namespace ravelo {

// True when the UTF-8 text holds nothing but Unicode White_Space characters
// (the empty text included). Bytes that are not valid UTF-8 count as text.
bool is_blank(std::string_view text);

}  // namespace ravelo
