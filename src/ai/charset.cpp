/*
 * Turns a response body into UTF-8 text, using the charset parameter of its Content-Type.
 * charset_of walks the semicolon-separated parameters and returns the first charset value it
 * finds. decode_body_text keeps well-formed UTF-8 as it is and repairs ill-formed UTF-8 through
 * ICU. For any other charset it streams the bytes through an ICU converter whose callback writes
 * U+FFFD for each bad sequence. When the converter cannot be opened, set up or run, the body is
 * read as UTF-8 instead.
 */
#include "ai/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "common/unicode.hpp"

namespace ravelo::ai {
namespace {

struct ConverterDeleter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Lowers ASCII letters only and does not depend on the C locale; every other byte passes through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Every unmapped or malformed sequence becomes one U+FFFD, whatever the
// converter's own substitution character would be.
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                      UConverterCallbackReason reason, UErrorCode* error) {
  // The reasons after UCNV_IRREGULAR (reset, close, clone) are not conversion errors, so they
  // write nothing and leave the error code alone.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar replacement[] = {0xFFFD};
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, replacement, 1, 0, error);
}

// ICU's UTF-8 reader puts U+FFFD in place of each ill-formed sequence, so the result is
// well-formed UTF-8.
std::string utf8_with_replacements(std::string_view body) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(body.data(), static_cast<int32_t>(body.size())))
      .toUTF8String(out);
  return out;
}

// Compared without regard to case, so "UTF-8" and "utf8" both match; any other alias goes through
// an ICU converter.
bool is_utf8_label(std::string_view name) {
  std::string lowered(name);
  std::ranges::transform(lowered, lowered.begin(), lower);
  return lowered == "utf-8" || lowered == "utf8";
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  // Example: "text/html; charset=\"ISO-8859-1\"" gives a semicolon at 9 and the parameter
  // charset="ISO-8859-1"; the quotes are stripped and ISO-8859-1 is returned.
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    const std::size_t next = rest.find(';');
    std::string_view parameter = trim_blanks(rest.substr(0, next));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos) {
      std::string name(trim_blanks(parameter.substr(0, equals)));
      std::ranges::transform(name, name.begin(), lower);
      if (name == "charset") {
        std::string_view value = trim_blanks(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
          value = value.substr(1, value.size() - 2);
        // The first charset parameter wins. An empty value ("charset=") comes back empty, which
        // decode_body_text treats as no charset.
        return std::string(value);
      }
    }
    // next is counted from rest, so the next semicolon sits at semicolon + 1 + next; npos ends the
    // loop.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
  }
  return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  if (charset.empty() || is_utf8_label(charset)) {
    return is_valid_utf8(body) ? std::string(body) : utf8_with_replacements(body);
  }
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterDeleter> converter(ucnv_open(charset.c_str(), &error));
  if (U_FAILURE(error) || !converter) {
    return is_valid_utf8(body) ? std::string(body) : utf8_with_replacements(body);
  }
  ucnv_setToUCallBack(converter.get(), &substitute_replacement_character, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return utf8_with_replacements(body);

  icu::UnicodeString text;
  const char* source = body.data();
  const char* const source_end = source + body.size();
  // flush is true because the whole body is passed at once. A buffer overflow only means the chunk
  // is full, so the part already written is kept and the call repeats from where source stopped.
  UChar chunk[4096];
  for (;;) {
    UChar* target = chunk;
    error = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, chunk + std::size(chunk), &source, source_end, nullptr, true,
                   &error);
    text.append(chunk, static_cast<int32_t>(target - chunk));
    if (error != U_BUFFER_OVERFLOW_ERROR) break;
  }
  // Any failure other than a full chunk drops the converted text and falls back to reading the
  // body as UTF-8.
  if (U_FAILURE(error)) return utf8_with_replacements(body);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace ravelo::ai
