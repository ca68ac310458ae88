// The notes of our own key presses, on a clock of the test's own.
// GoogleTest before the X headers, whose macros (None) would break it.
#include <gtest/gtest.h>

#include "platform/linux/own_keys.hpp"

#include <cstdint>
#include <vector>

namespace ravelo::platform::x11 {
namespace {

using namespace std::chrono_literals;
using Time = OwnPresses::Clock::time_point;

constexpr KeyCode C = 54;
constexpr KeyCode V = 55;
constexpr unsigned int CTRL = ControlMask;

struct Take {
  std::chrono::milliseconds at;  // after the note
  KeyCode code;
  unsigned int modifiers;
  bool own;
};

struct Case {
  const char* name;
  std::vector<Take> takes;
};

// One note of our Ctrl+V, then the presses that reach the grab.
TEST(OwnPresses, OnlyOurExactChordWithinItsLifetimeCountsAndOnlyOnce) {
  const std::vector<Case> cases = {
      {"our own chord, then the user's same chord", {{5ms, V, CTRL, true}, {6ms, V, CTRL, false}}},
      {"the user's Ctrl+Shift+V leaves the note to ours",
       {{1ms, V, CTRL | ShiftMask, false}, {303ms, V, CTRL | ShiftMask, false}, {304ms, V, CTRL, true}}},
      {"another key or no modifier", {{1ms, C, CTRL, false}, {2ms, V, 0, false}, {3ms, V, CTRL, true}}},
      {"Alt instead of Control", {{1ms, V, Mod1Mask, false}}},
      {"just before the end of its lifetime", {{999ms, V, CTRL, true}}},
      {"at the end of its lifetime", {{1000ms, V, CTRL, false}}},
  };
  const Time t0{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnPresses notes;
    notes.note(V, CTRL, t0);
    for (const Take& take : c.takes) {
      EXPECT_EQ(notes.take(take.code, take.modifiers, t0 + take.at), take.own)
          << "at " << take.at.count() << " ms";
    }
  }
}

TEST(OwnPresses, NotesAreDroppedWhenTheyExpireAndStayFew) {
  const Time t0{};
  OwnPresses notes;
  notes.note(V, CTRL, t0);
  notes.note(C, CTRL, t0 + 10ms);
  // Nothing takes them; the next note finds them expired.
  notes.note(V, CTRL, t0 + 2s);
  EXPECT_EQ(notes.size(), 1u);

  // Thousands of presses within one lifetime, none claimed by a grab.
  constexpr int PRESSES = 5000;
  auto code = [](int i) { return static_cast<KeyCode>(10 + i % 200); };
  for (int i = 0; i < PRESSES; ++i) notes.note(code(i), 0, t0 + 3s + std::chrono::microseconds(i));
  EXPECT_EQ(notes.size(), OwnPresses::CAPACITY);
  // The newest are kept, the oldest gave way.
  Time now = t0 + 3s + 10ms;
  EXPECT_TRUE(notes.take(code(PRESSES - 1), 0, now));
  EXPECT_FALSE(notes.take(code(PRESSES - 200), 0, now));
}

}  // namespace
}  // namespace ravelo::platform::x11
