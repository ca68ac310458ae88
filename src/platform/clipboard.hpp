#pragma once

#include <expected>
#include <memory>
#include <string>

namespace ravelo::platform {

// The desktop clipboard's Unicode text. Safe to call from any thread: the
// backend does the work on the main thread and waits for it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // A clipboard that holds no text is a failure.
  virtual std::expected<std::string, std::string> get_text() = 0;
  virtual std::expected<void, std::string> set_text(std::string text) = 0;

  // True while the clipboard still holds the text this process set last:
  // no other application has put anything on it since.
  virtual bool holds_own_text() = 0;
};

// Defined by the linked backend.
std::shared_ptr<Clipboard> make_clipboard();

}  // namespace ravelo::platform
