"""The program's own keystrokes against hotkeys: actions on the very keys the
program types, and hotkeys pressed while a press is typing."""
import re
import time
import unittest

import ravelo_e2e as e2e
from fake_provider import openai_answer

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
            self.provider.wait_for_requests(n, timeout=15)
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
        front.select_all()

        # Three hotkeys about 0.4 s apart, each next one let go of while the
        # press before it types its Ctrl+C: its Control comes up between the
        # press's Control down and its C.
        hand = self.display
        e2e.key("ctrl+alt+p")
        t = 0
        for n in (1, 2):
            t, _ = app.wait_line("^DEBUG: Action Hotkey Pressed: ", timeout=15, after=t + 0.01)
            sleep_until(t + 0.1)
            e2e.xdotool("keydown", "ctrl+alt+p", "keyup", "p")
            # The press lets go of Shift, Control and Alt, then holds its own
            # Control. On a loaded machine this poll can miss that moment; the
            # keys are let go of all the same, and what is checked below must
            # hold whenever they come up.
            if poll(lambda: not hand.is_key_down("Control_L"), 2):
                poll(lambda: hand.is_key_down("Control_L"), 2)
            hand.key_up("Alt_L", "Control_L")

        # Each press ends with the answer on the clipboard (and pasted), or
        # with the notice that nothing was copied.
        def ended():
            pasted = app.lines().count("DEBUG: Clipboard updated.")
            empty = [n for n in self.notifications.entries() if n["body"] == "Please select some text first"]
            return pasted + len(empty) >= 3
        e2e.wait_until(ended, 30, what="the three presses to end")
        time.sleep(1.0)
        self.assertEqual(len([l for l in app.lines() if l.startswith("DEBUG: Action Hotkey Pressed")]), 3)
        final = front.finish()
        self.assertNotIn("c", final)
        self.assertRegex(final, f"^(?:{re.escape(original)}|{re.escape(answer)})+$")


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
