#pragma once

#include <chrono>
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

  // Waits until no key is down but those this simulator holds, at most
  // timeout. False when some key stayed down.
  virtual bool wait_for_free_keys(std::chrono::milliseconds timeout) = 0;

  // Clicks the key as the last key of a chord: only while every key this
  // simulator holds is still down and no other key is, checked and sent in
  // one step. False, with nothing sent, when the keyboard is not so.
  virtual std::expected<bool, std::string> click_in_chord(VirtualKey key) = 0;
};

// Defined by the linked backend.
std::expected<std::unique_ptr<KeyboardSimulator>, std::string> make_keyboard_simulator();

// For the end of the process: lets go of every key any simulator holds, and
// from then on every simulator refuses to send a key, so that a chord on
// another thread cannot press one again. A key we leave down stays down for
// the whole session after we are gone. Waits at most timeout for a simulator
// in the middle of a call; false when it gave up. Defined by the linked
// backend; safe from any thread, but not from a signal handler.
bool release_all_simulated_keys(std::chrono::milliseconds timeout);

}  // namespace ravelo::platform
