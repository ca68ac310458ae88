/*
 * Escapes text for a JSON string literal in one traversal, escape, which hands each output piece
 * to a callback. append_json_escaped appends the pieces to a string, and json_escaped_size only
 * adds up their lengths. Both run the same traversal, so for the same text the size matches
 * exactly what the append writes.
 */
#include "ai/json_escape.hpp"

#include "ai/json_scan.hpp"
#include "common/unicode.hpp"

namespace ravelo::ai {
namespace {

using json_scan::skip_plain;

// Hands `out` the escaped text piece by piece: runs of bytes that stay as
// they are, and each escape or replacement.
template <typename Out>
void escape(std::string_view text, Out&& out) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::size_t run = 0;  // start of bytes not yet handed on
  std::size_t i = 0;
  while (i < text.size()) {
    skip_plain(text, i);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t start = i;
      // On an ill-formed sequence, the single U+FFFD written covers the bytes from start up to
      // wherever next_code_point left i, and run moves past them.
      if (next_code_point(text, i) >= 0) continue;
      out(text.data() + run, start - run);
      out("\xEF\xBF\xBD", 3);
      run = i;
      continue;
    }
    out(text.data() + run, i - run);
    switch (c) {
      case '"':
        out("\\\"", 2);
        break;
      case '\\':
        out("\\\\", 2);
        break;
      case '\b':
        out("\\b", 2);
        break;
      case '\f':
        out("\\f", 2);
        break;
      case '\n':
        out("\\n", 2);
        break;
      case '\r':
        out("\\r", 2);
        break;
      case '\t':
        out("\\t", 2);
        break;
      default: {
        const char sequence[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0x0f]};
        out(sequence, sizeof sequence);
      }
    }
    run = ++i;
  }
  out(text.data() + run, i - run);
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  escape(text, [&out](const char* data, std::size_t size) { out.append(data, size); });
}

std::size_t json_escaped_size(std::string_view text) {
  std::size_t total = 0;
  escape(text, [&total](const char*, std::size_t size) { total += size; });
  return total;
}

}  // namespace ravelo::ai
