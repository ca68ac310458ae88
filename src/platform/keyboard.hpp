#pragma once

#include <expected>
#include <memory>
#include <string>

namespace ravelo::platform {

enum class VirtualKey { Control, Shift, Alt, C, V };
enum class KeyAction { Press, Release, Click };

// Simulated keyboard input to whatever window has the focus. One simulator
// per thread that uses it; destroying it releases every key it still holds.
class KeyboardSimulator {
 public:
  virtual ~KeyboardSimulator() = default;

  virtual std::expected<void, std::string> key(VirtualKey key, KeyAction action) = 0;
};

// Defined by the linked backend.
std::expected<std::unique_ptr<KeyboardSimulator>, std::string> make_keyboard_simulator();

}  // namespace ravelo::platform
