/*
 * Keeps a short-lived list of key presses the program sent itself, guarded by one mutex, so that
 * the hotkey service can tell them apart from the user's. A simulator calls note_own_press just
 * before it sends a press. That turns the held keys into modifier bits through the server's
 * modifier map and records the key with an expiry LIFETIME ahead. The hotkey service calls
 * take_own_press when a grabbed press arrives. A match on key and chord modifiers consumes that
 * note, so each sent press is recognised at most once.
 */
#include "platform/linux/own_keys.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>

namespace ravelo::platform::x11 {

void OwnPresses::drop_expired(Clock::time_point now) {
  std::erase_if(notes_, [now](const Note& n) { return n.until <= now; });
}

void OwnPresses::note(KeyCode code, unsigned int modifiers, Clock::time_point now) {
  drop_expired(now);
  // notes_ is oldest first, so at CAPACITY the front entry is the one dropped to make room.
  if (notes_.size() >= CAPACITY) notes_.erase(notes_.begin());
  notes_.push_back({code, modifiers & CHORD_MODIFIERS, now + LIFETIME});
}

bool OwnPresses::take(KeyCode code, unsigned int modifiers, Clock::time_point now) {
  drop_expired(now);
  modifiers &= CHORD_MODIFIERS;
  auto found = std::find_if(notes_.begin(), notes_.end(),
                            [&](const Note& n) { return n.code == code && n.modifiers == modifiers; });
  if (found == notes_.end()) return false;
  notes_.erase(found);
  return true;
}

// Each of the eight modifier rows holds up to max_keypermod key codes, with zero marking an empty
// slot. A held key found in row 2 sets bit 1 << 2, which is ControlMask.
unsigned int modifiers_of(Display* display, const std::set<KeyCode>& held) {
  if (held.empty()) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned int mask = 0;
  for (int mod = 0; mod < 8; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      if (code != 0 && held.contains(code)) mask |= 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

namespace {

// Simulators note on their threads, the hotkey service takes on its own.
std::mutex own_presses_mutex;
OwnPresses own_presses;

}  // namespace

void note_own_press(Display* display, KeyCode code, const std::set<KeyCode>& held) {
  unsigned int modifiers = modifiers_of(display, held);
  std::lock_guard lock(own_presses_mutex);
  own_presses.note(code, modifiers, OwnPresses::Clock::now());
}

bool take_own_press(KeyCode code, unsigned int modifiers) {
  std::lock_guard lock(own_presses_mutex);
  return own_presses.take(code, modifiers, OwnPresses::Clock::now());
}

std::size_t own_press_notes() {
  std::lock_guard lock(own_presses_mutex);
  return own_presses.size();
}

}  // namespace ravelo::platform::x11
