#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ravelo {

// Modifier bits of a HotkeyCombo.
namespace modifier {
inline constexpr std::uint32_t Alt = 0x1;
inline constexpr std::uint32_t Control = 0x8;
inline constexpr std::uint32_t Shift = 0x200;
inline constexpr std::uint32_t Super = 0x2000;  // the Windows key
}  // namespace modifier

// Key codes of a HotkeyCombo: Digit0..Digit9 are 5..14, KeyA..KeyZ 19..44,
// F1..F12 160..171.
namespace keycode {
inline constexpr std::uint8_t Digit0 = 5;
inline constexpr std::uint8_t KeyA = 19;
inline constexpr std::uint8_t F1 = 160;
}  // namespace keycode

struct HotkeyCombo {
  std::uint32_t modifiers = 0;
  std::uint8_t key = 0;
  std::uint32_t id = 0;  // (modifiers << 16) | key

  friend bool operator==(const HotkeyCombo&, const HotkeyCombo&) = default;
};

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
  std::uint32_t id = 0;
  HotkeyState state = HotkeyState::Pressed;

  friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};

}  // namespace ravelo

namespace ravelo::platform {

// An event with the moment it was queued.
struct QueuedHotkeyEvent {
  HotkeyEvent event;
  std::chrono::steady_clock::time_point queued_at;
};

// The process-wide queue of hotkey events: unbounded, never closed, any number
// of producers, one consumer. Each event keeps the moment it was queued, so
// that the consumer can tell a press it got to late.
class HotkeyEventQueue {
 public:
  void push(HotkeyEvent event) { push(event, std::chrono::steady_clock::now()); }

  void push(HotkeyEvent event, std::chrono::steady_clock::time_point queued_at) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({event, queued_at});
    }
    ready_.notify_one();
  }

  // Waits as long as it takes.
  HotkeyEvent receive() { return receive_queued().event; }

  QueuedHotkeyEvent receive_queued() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !events_.empty(); });
    return pop_locked();
  }

  std::optional<HotkeyEvent> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
    return pop_locked().event;
  }

  // The next event if one is queued; never waits.
  std::optional<QueuedHotkeyEvent> try_receive_queued() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    return pop_locked();
  }

 private:
  QueuedHotkeyEvent pop_locked() {
    QueuedHotkeyEvent queued = events_.front();
    events_.pop_front();
    return queued;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<QueuedHotkeyEvent> events_;
};

// The one queue of the process.
inline HotkeyEventQueue& hotkey_event_queue() {
  static HotkeyEventQueue queue;
  return queue;
}

struct HotkeyError {
  enum class Kind { AlreadyTaken, System };
  Kind kind = Kind::System;
  std::string description;
};

// The global hotkey service. Registration from one thread (the main thread);
// the service reads the key events on a thread of its own, which waits on
// nothing else, and puts them on the queue it was made with.
class HotkeyService {
 public:
  virtual ~HotkeyService() = default;

  virtual std::expected<void, HotkeyError> register_hotkey(const HotkeyCombo& combo) = 0;
  virtual std::expected<void, HotkeyError> unregister_hotkey(const HotkeyCombo& combo) = 0;
};

// Defined by the linked backend.
std::expected<std::unique_ptr<HotkeyService>, std::string> make_hotkey_service(HotkeyEventQueue& queue);

}  // namespace ravelo::platform
