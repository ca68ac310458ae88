/*
 * Parses a response body into one nlohmann::json value in a single pass. document calls value,
 * which keeps its own stack of open objects and arrays and writes each value into the slot that
 * member or element opened. Strings go through decode, which checks UTF-8 and escapes. The first
 * long string is decoded inside the body's buffer and takes it over, and the rest of the body is
 * then read from a copy in tail_. Errors go through fail, which keeps one message with a 1-based
 * byte offset.
 */
#include "ai/json_reader.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ai/json_scan.hpp"
#include "common/unicode.hpp"

namespace ravelo::ai {
namespace {

using json_scan::skip_plain;
using nlohmann::json;

class Reader {
 public:
  explicit Reader(std::string& owned) : text_(owned), owned_(&owned) {}

  std::expected<json, std::string> document() {
    if (text_.empty()) return std::unexpected("the response body is empty");
    json root;
    if (!value(root)) return std::unexpected(error_);
    skip_blanks();
    // Only space, tab, line feed and carriage return may follow the value: "1 2" stops after the 1
    // and fails here at byte 3.
    if (pos_ != text_.size()) return std::unexpected(fail("the response body has data after the JSON value"));
    return root;
  }

 private:
  // container points at the object or array being filled; only the top frame's container ever
  // grows, so the pointers that lower frames hold into their parents stay valid.
  struct Frame {
    json* container;
    bool object;
  };

  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char peek() const { return at_end() ? 0 : static_cast<unsigned char>(text_[pos_]); }

  void skip_blanks() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  std::string fail(std::string_view what) {
    // offset_ + pos_ is the zero-based position in the whole body even after text_ has moved to
    // tail_; the + 1 makes it 1-based.
    error_ = std::string(what) + " (byte " + std::to_string(offset_ + pos_ + 1) + ")";
    return error_;
  }
  bool invalid() {
    fail("the response body is not valid JSON");
    return false;
  }

  // Iterative, so that deep nesting cannot exhaust the stack.
  bool value(json& root) {
    std::vector<Frame> stack;
    json* target = &root;
    for (;;) {
      // A value goes into *target.
      skip_blanks();
      bool opened = false;
      switch (peek()) {
        case '{':
          ++pos_;
          *target = json::object();
          stack.push_back({target, true});
          opened = true;
          break;
        case '[':
          ++pos_;
          *target = json::array();
          stack.push_back({target, false});
          opened = true;
          break;
        case '"': {
          std::string text;
          if (!string(text)) return false;
          *target = std::move(text);
          break;
        }
        case 't':
          if (!literal("true")) return false;
          *target = true;
          break;
        case 'f':
          if (!literal("false")) return false;
          *target = false;
          break;
        case 'n':
          if (!literal("null")) return false;
          *target = nullptr;
          break;
        default:
          // Anything else, including the 0 that peek returns at the end, goes to number, which
          // rejects a start that is neither a minus sign nor a digit.
          if (!number(*target)) return false;
      }

      if (opened) {
        // The first member or element, or an empty container.
        skip_blanks();
        Frame& top = stack.back();
        // An empty container closes at once: for "[]" the frame is popped, and the loop below
        // finds the stack empty and returns.
        if (peek() == (top.object ? '}' : ']')) {
          ++pos_;
          stack.pop_back();
        } else {
          target = top.object ? member(top) : element(top);
          if (target == nullptr) return false;
          continue;
        }
      }

      // After a complete value: a separator, or the end of containers.
      for (;;) {
        if (stack.empty()) return true;
        skip_blanks();
        Frame& top = stack.back();
        if (peek() == ',') {
          ++pos_;
          target = top.object ? member(top) : element(top);
          if (target == nullptr) return false;
          break;
        }
        if (peek() != (top.object ? '}' : ']')) return invalid();
        ++pos_;
        stack.pop_back();
      }
    }
  }

  json* element(Frame& frame) {
    // The new element is null until the loop writes into it; back() stays valid because this array
    // gets no further push_back until that value is complete.
    frame.container->push_back(nullptr);
    return &frame.container->back();
  }

  json* member(Frame& frame) {
    skip_blanks();
    std::string key;
    if (peek() != '"' || !string(key)) {
      if (error_.empty()) invalid();
      return nullptr;
    }
    skip_blanks();
    if (peek() != ':') {
      invalid();
      return nullptr;
    }
    ++pos_;
    // A repeated key keeps the last value, as the DOM parser does.
    return &(*frame.container)[std::move(key)];
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return invalid();
    pos_ += word.size();
    return true;
  }

  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool number(json& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    // A leading zero takes no further digits: in "01" the number ends after the 0, and the 1 then
    // fails as trailing data or as a missing separator.
    if (peek() == '0') {
      ++pos_;
    } else if (digit(peek())) {
      while (digit(peek())) ++pos_;
    } else {
      return invalid();
    }
    bool integer = true;
    if (peek() == '.') {
      integer = false;
      ++pos_;
      if (!digit(peek())) return invalid();
      while (digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integer = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digit(peek())) return invalid();
      while (digit(peek())) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integer) {
      if (negative) {
        std::int64_t value = 0;
        // The token includes the minus sign, which int64_t parsing accepts; a magnitude out of
        // range leaves ec set and falls through.
        if (std::from_chars(first, last, value).ec == std::errc{}) {
          out = value;
          return true;
        }
      } else {
        std::uint64_t value = 0;
        // One past the uint64_t maximum, 18446744073709551616, fails here and is read below as a
        // double.
        if (std::from_chars(first, last, value).ec == std::errc{}) {
          out = value;
          return true;
        }
      }
    }
    // Integers too large for 64 bits become doubles too. strtod_l in the C
    // locale: the desktop may have set one whose decimal mark is a comma.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string token(first, last);
    const double value = strtod_l(token.c_str(), nullptr, c_locale);
    if (!std::isfinite(value)) {
      // pos_ goes back so that the error names the number's first byte, for example byte 1 for a
      // body of 1e400.
      pos_ = start;
      fail("the response body holds a number out of range");
      return false;
    }
    out = value;
    return true;
  }

  static int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& code) {
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = hex_value(peek());
      if (v < 0) return invalid();
      // Digits accumulate from the most significant: "00e9" gives 0, 0, 14, then 14*16+9 = 233.
      code = code * 16 + static_cast<unsigned>(v);
      ++pos_;
    }
    return true;
  }

  template <typename Out>
  static void append_utf8(Out& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // Every string is decoded in place: decoding never lengthens a string, so
  // the bytes written, from the front, stay behind those still to be read. A
  // short string is then copied out; the first that fills at least half of
  // the text takes the buffer over, and what follows it is copied aside,
  // where the strings left are decoded into their own buffers.
  bool string(std::string& out) {
    ++pos_;  // the opening quotation mark
    if (owned_ == nullptr) return decode(out);
    const std::size_t start = pos_;
    InPlace in_place{owned_->data()};
    if (!decode(in_place)) return false;
    // pos_ - 1 - start is the raw length between the quotation marks; with a 100-byte body, 50 raw
    // bytes take the buffer over while 49 are copied out.
    if ((pos_ - 1 - start) * 2 < owned_->size()) {
      out.assign(in_place.data, in_place.size);
      return true;
    }
    // The rest is copied before the buffer changes hands, since text_ still views it; offset_
    // keeps later error offsets counted from the body's start.
    tail_.assign(text_.substr(pos_));
    offset_ += pos_;
    text_ = tail_;
    pos_ = 0;
    // The decoded bytes already sit at the front of the buffer, so cutting it to their length
    // leaves exactly the string.
    owned_->resize(in_place.size);
    out = std::move(*owned_);
    owned_ = nullptr;
    return true;
  }

  struct InPlace {
    char* data;
    std::size_t size = 0;
    void append(const char* from, std::size_t count) {
      // memmove is used because the source run and the destination can overlap; each escape
      // shrinks as it is decoded, \n from 2 bytes to 1 and a 12-byte surrogate pair to 4.
      std::memmove(data + size, from, count);
      size += count;
    }
    void push_back(char c) { data[size++] = c; }
  };

  template <typename Out>
  bool decode(Out& out) {
    std::size_t run = pos_;
    for (;;) {
      skip_plain(text_, pos_);
      if (at_end()) return invalid();
      const unsigned char c = peek();
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++pos_;
        continue;
      }
      if (c >= 0x80) {
        if (next_code_point(text_, pos_) < 0) return invalid();
        continue;
      }
      out.append(text_.data() + run, pos_ - run);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return invalid();
      ++pos_;  // the reverse solidus
      const unsigned char escape = peek();
      ++pos_;
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return invalid();
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (text_.substr(pos_, 2) != "\\u") return invalid();
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return invalid();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default:
          // Steps back so that the error offset names the byte after the reverse solidus; an
          // escape at the very end reads 0 and lands here too.
          --pos_;
          return invalid();
      }
      run = pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string* owned_ = nullptr;  // until a string takes it over
  std::string tail_;              // what follows that string
  std::size_t offset_ = 0;        // of text_ in the whole text
  std::string error_;
};

}  // namespace

std::expected<json, std::string> parse_json_document(std::string&& body) {
  try {
    // owned lives in this frame while the Reader views it, so a string that takes the buffer over
    // moves it out of owned into the returned value.
    std::string owned = std::move(body);
    return Reader(owned).document();
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory while reading the response");
  }
}

}  // namespace ravelo::ai
