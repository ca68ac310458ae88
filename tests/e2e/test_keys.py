"""The program's own keystrokes against hotkeys: actions on the very keys the
program types, and hotkeys pressed while a press is typing."""
import time
import unittest

import ravelo_e2e as e2e
from fake_provider import openai_answer
import xlib_ctypes

OPENAI_KEY = "sk-e2e-KEYS-5e1d7c3a"


class OwnKeys(e2e.Scenario):
    def test_actions_on_the_copy_and_paste_keys_run_once_per_press(self):
        actions = [{"id": "on_v", "name": "On V", "hotkey": "Ctrl+V", "prompt": "Rewrite (V)."},
                   {"id": "on_c", "name": "On C", "hotkey": "Ctrl+C", "prompt": "Rewrite (C)."}]
        self.write_config(e2e.default_config(actions=actions))
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        app = self.start_ravelo()
        # The third press, well after the second, is the user's own Ctrl+V again.
        presses = [("ctrl+v", "On V"), ("ctrl+c", "On C"), ("ctrl+v", "On V")]
        for n, (combo, name) in enumerate(presses, 1):
            text, answer = f"text number {n}", f"answer number {n}"
            self.provider.queue(openai_answer(answer))
            front = self.start_zenity(text)
            self.press_over(front, combo)
            self.wait_for_requests(n)
            front.wait_for_text(answer)
            # A press set off by the program's own keys would have reached
            # the provider by now.
            time.sleep(2.5)
            self.assertEqual(len(self.provider.requests), n, f"press {n} ({combo}) set itself off")
            self.assertEqual(self.provider.requests[-1].json()["messages"][1]["content"], text)
            self.assertEqual(front.finish(), answer)
        self.assertEqual([n["body"] for n in self.notifications.entries() if n["summary"] == "Ravelo"],
                         [f"Rewriting with {name}..." for _, name in presses])
        self.assertEqual(len([l for l in app.lines() if l.startswith("DEBUG: Action Hotkey Pressed")]), 3)

    def test_hotkeys_pressed_during_the_copy_keys_never_type_into_the_application(self):
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        answer = "Rewritten by the fake provider."
        original = "three fast presses"  # neither holds a "c"
        app = self.start_ravelo()
        front = self.start_zenity(original)
        recorder = xlib_ctypes.KeyRecorder()
        self.addCleanup(recorder.close)
        front.select_all()

        # Each next hotkey is let go of while the press before it types its
        # Ctrl+C: its Control comes up between the press's Control down and
        # its C. A probe from outside can miss that moment on a loaded
        # machine, so presses go on until the recording shows it was hit.
        hand = self.display
        pressed = "^DEBUG: Action Hotkey Pressed: "
        e2e.key("ctrl+alt+p")
        presses, t = 1, 0
        while True:
            t, _ = app.wait_line(pressed, after=t + 0.01)  # the press before has ended
            if presses > 1 and chord_broken(recorder.snapshot()):
                break
            if presses == 1 + CHORD_BREAK_ATTEMPTS:
                break
            sleep_until(t + 0.1)
            e2e.xdotool("keydown", "ctrl+alt+p", "keyup", "p")
            presses += 1
            # The press lets go of Shift, Control and Alt, then holds its own Control.
            if poll(lambda: not hand.is_key_down("Control_L"), e2e.WAIT / 10):
                poll(lambda: hand.is_key_down("Control_L"), e2e.WAIT / 10)
            hand.key_up("Alt_L", "Control_L")

        # Each press ends with the answer pasted, or with the notice that
        # nothing was copied.
        def ended():
            pasted = app.lines().count("DEBUG: Clipboard updated.")
            empty = [n for n in self.notifications.entries() if n["body"] == "Please select some text first"]
            return pasted + len(empty) >= presses
        e2e.wait_until(ended, what=f"the {presses} presses to end",
                       seen=lambda: [l for l in app.lines() if l.startswith("DEBUG: ")][-12:])
        e2e.wait_until(lambda: chord_broken(recorder.snapshot()),
                       what=f"a release of Control inside one of the program's chords in {presses - 1} tries",
                       seen=lambda: [(k, n) for k, n, _, _ in recorder.snapshot()][-40:])
        time.sleep(1.0)
        self.assertEqual(len([l for l in app.lines() if l.startswith("DEBUG: Action Hotkey Pressed")]), presses)
        # The first paste replaces the selected original; a press that then
        # copies nothing but the program's own answer may paste it again at the
        # cursor. Nothing else, no "c" above all, reaches the entry.
        pastes = app.lines().count("DEBUG: Clipboard updated.")
        self.assertGreaterEqual(pastes, 1)
        self.assertEqual(front.finish(), answer * pastes)


# How many hotkeys the hand lets go of inside a press's copy keys before the
# test gives up on ever hitting the moment.
CHORD_BREAK_ATTEMPTS = 8


def chord_broken(events):
    """Whether a Control press was followed, with no key between, by its
    release: a chord of the program's that a hand's Control broke. A hand's
    own chords hold Alt next, and a whole chord of the program's its letter."""
    keys = [(kind, name) for kind, name, _, _ in events]
    return any(a == ("press", "Control_L") and b == ("release", "Control_L") for a, b in zip(keys, keys[1:]))


def poll(predicate, timeout):
    deadline = time.time() + timeout
    while not predicate():
        if time.time() > deadline:
            return False
        time.sleep(0.001)
    return True


def sleep_until(t):
    time.sleep(max(0.0, t - time.time()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
