/*
 * Produces two strings shaped as the URL Standard's parser would leave them: a cleaned key and the
 * request target for a model. The target is built in one pass. The joined text is split at "/",
 * "\", "?" and "#". Each segment is percent-encoded byte by byte with the path set. Dot segments
 * are resolved against a vector of segments. Any query is then appended, encoded with the
 * special-query set, and the fragment is dropped. The helpers in the unnamed namespace hold no
 * state and are shared by both functions.
 */
#include "ai/url_parts.hpp"

#include <algorithm>
#include <vector>

namespace ravelo::ai {
namespace {

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The unsigned compare makes every byte at or above 0x80 count as not space; only NUL through the
// space character match.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::ranges::copy_if(text, std::back_inserter(out), [](char c) { return !is_tab_or_newline(c); });
  return out;
}

// C0 controls, everything above "~", and the listed characters.
bool in_set(unsigned char byte, std::string_view extra) {
  // The test "> 0x7e" also takes DEL and every non-ASCII byte, so each byte of a multi-byte UTF-8
  // sequence is encoded on its own: "é" (C3 A9) becomes "%C3%A9".
  return byte < 0x20 || byte > 0x7e || extra.find(static_cast<char>(byte)) != std::string_view::npos;
}
constexpr std::string_view PATH_SET = " \"#<>?`{}";
constexpr std::string_view SPECIAL_QUERY_SET = " \"#<>'";

void percent_encode(std::string& out, char c, std::string_view extra) {
  const auto byte = static_cast<unsigned char>(c);
  if (!in_set(byte, extra)) {
    out.push_back(c);
    return;
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  out.push_back('%');
  // High nibble first, then the low one: a space (0x20) gives "%20".
  out.push_back(HEX[byte >> 4]);
  out.push_back(HEX[byte & 0x0f]);
}

// `lower` must already be lower-case, since only A to Z in `text` is folded; thus "%2E" matches
// "%2e".
bool equals_ci(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
         });
}

bool single_dot(std::string_view segment) { return segment == "." || equals_ci(segment, "%2e"); }

bool double_dot(std::string_view segment) {
  return segment == ".." || equals_ci(segment, ".%2e") || equals_ci(segment, "%2e.") ||
         equals_ci(segment, "%2e%2e");
}

}  // namespace

std::string url_standard_clean(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  return without_tabs_and_newlines(text);
}

std::string gemini_request_target(std::string_view model) {
  std::string joined;
  joined.reserve(model.size() + 32);
  joined.append("v1beta/models/").append(model).append(":generateContent");
  // Tabs and line breaks anywhere in the model vanish before splitting, so "a\tb" yields the
  // segment "ab".
  const std::string input = without_tabs_and_newlines(joined);

  std::vector<std::string> path;
  std::string buffer;
  std::size_t i = 0;
  bool query = false;
  // The loop runs one step past the last character, with `end` true, so that the final buffered
  // segment is flushed through the same branch as the others.
  for (;; ++i) {
    const bool end = i == input.size();
    const char c = end ? '\0' : input[i];
    if (end || c == '/' || c == '\\' || c == '?' || c == '#') {
      const bool separator = !end && (c == '/' || c == '\\');
      // A ".." pops the previous segment. When no separator follows it, an empty segment is pushed
      // so the path ends in "/". For the model "../x", "models" is popped, giving
      // "/v1beta/x:generateContent".
      if (double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (!separator) path.emplace_back();
      } else if (single_dot(buffer)) {
        if (!separator) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      buffer.clear();
      // Everything after "#" is the fragment and is never part of the target.
      if (end || c == '#') break;
      if (c == '?') {
        query = true;
        // This steps past "?" so the query loop below starts at the query's first character.
        ++i;
        break;
      }
    } else {
      percent_encode(buffer, c, PATH_SET);
    }
  }

  std::string target;
  for (const std::string& segment : path) target.append("/").append(segment);
  if (target.empty()) target.push_back('/');
  if (query) {
    target.push_back('?');
    // The query runs up to a "#" or the end. Here the apostrophe is encoded too, while "`", "{"
    // and "}" are not.
    for (; i < input.size() && input[i] != '#'; ++i) percent_encode(target, input[i], SPECIAL_QUERY_SET);
  }
  return target;
}

}  // namespace ravelo::ai
