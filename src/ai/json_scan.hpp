#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ravelo::ai::json_scan {

// Marks, in the high bit of each byte, the bytes of the eight that need a
// look of their own: control characters, quotation marks, reverse solidi and
// bytes above ASCII. Marks above the first may be false; the first is exact,
// so the lowest one finds the next byte to look at.
inline std::uint64_t special_bytes(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101u;
  constexpr std::uint64_t HIGH = 0x8080808080808080u;
  const auto zero_bytes = [](std::uint64_t v) { return (v - ONES) & ~v; };
  return (word | ((word - 0x20 * ONES) & ~word) | zero_bytes(word ^ ('"' * ONES)) |
          zero_bytes(word ^ ('\\' * ONES))) &
         HIGH;
}

// Moves i over plain bytes eight at a time, to the next byte that may need a
// look of its own (or into the last few bytes of the text).
inline void skip_plain(std::string_view text, std::size_t& i) {
  while (text.size() - i >= sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (const std::uint64_t marks = special_bytes(word); marks != 0) {
      i += static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      return;
    }
    i += sizeof word;
  }
}

}  // namespace ravelo::ai::json_scan
