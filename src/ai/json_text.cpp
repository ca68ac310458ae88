/*
 * Escapes text for the inside of a JSON string literal in one pass. Runs of bytes that need no
 * escape are copied in bulk, and an escape or a U+FFFD is written where a run ends. For each byte
 * at or above 0x80, utf8_sequence decides how long the well-formed sequence is, or how many bytes
 * make up the ill-formed part to replace.
 */
#include "ai/json_text.hpp"

namespace ravelo::ai {
namespace {

// Length of the well-formed UTF-8 sequence at text[i] (a byte >= 0x80), or
// the negated length of the maximal ill-formed subpart there.
int utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned lead = byte(i);
  int length = 0;
  // These are the bounds for the second byte, narrowed after E0, ED, F0 and F4 so that overlong
  // forms, surrogates and code points above U+10FFFF fail; later bytes take 80..BF.
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned next = byte(i + static_cast<std::size_t>(k));
    // A position past the end reads as 0, which fails: E2 82 at the end of the text returns -2, so
    // both bytes become one U+FFFD.
    if (next < low || next > high) return -k;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::size_t run = 0;  // start of bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const int length = utf8_sequence(text, i);
      if (length > 0) {
        i += static_cast<std::size_t>(length);
        continue;
      }
      out.append(text.data() + run, i - run);
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-length);
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0x0f]};
        out.append(escape, sizeof escape);
      }
    }
    run = ++i;
  }
  out.append(text.data() + run, i - run);
}

}  // namespace ravelo::ai
