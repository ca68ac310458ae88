"""Presses made while a press runs, and keys the user keeps holding while the
program copies or pastes: what lands in the application, what is sent, and
what the user is told."""
import re
import time
import unittest

import ravelo_e2e as e2e
from fake_provider import openai_answer
from page import Page

OPENAI_KEY = "sk-e2e-PRESSES-3d9b1f7e"
HELD = "Super_L"  # a key that is no part of a hotkey and types nothing
SELECT_FIRST = "Please select some text first"
COPY_HELD = "Keys were held down: nothing was copied"
PASTE_HELD = "Keys were held down: the answer is on the clipboard to paste by hand"


def slow(answer, seconds):
    answer.delay = seconds
    return answer


def entry_text(front):
    """What the application in front's entry holds, read over AT-SPI."""
    for n in Page(front.proc.pid).nodes():
        if n.role in ("entry", "text"):
            return n.text()
    return None


def clipboard_text():
    return e2e.run("xclip", "-o", "-selection", "clipboard", check=False, timeout=e2e.WAIT).stdout


class Presses(e2e.Scenario):
    def setUp(self):
        super().setUp()
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)

    def bodies(self, summary="Ravelo"):
        return [n["body"] for n in self.notifications.entries() if n["summary"] == summary]

    def wait_body(self, body, timeout=e2e.WAIT):
        try:
            return e2e.wait_until(lambda: body in self.bodies(), timeout, what=f"the notice {body!r}")
        except AssertionError as e:
            raise AssertionError(f"{e}; the notices seen: {self.bodies()}") from None

    def hold_key(self):
        """Holds HELD down until the test ends or lets it go."""
        e2e.xdotool("keydown", HELD)
        self.addCleanup(e2e.xdotool, "keyup", HELD)

    def test_a_press_after_the_paste_does_not_rewrite_the_programs_own_answer(self):
        self.provider.queue(slow(openai_answer("FIRST ANSWER"), 4), openai_answer("THIRD ANSWER"))
        app = self.start_ravelo()
        front = self.start_zenity("first selection")

        self.press_over(front, "ctrl+alt+p")
        self.wait_body("Rewriting with Polish, Professional...")
        # Again over the same selection, while the first waits for its answer;
        # its copy comes after the first's paste, which replaced the selection.
        e2e.key("ctrl+alt+p")
        self.wait_body(SELECT_FIRST)
        e2e.wait_until(lambda: entry_text(front) == "FIRST ANSWER", e2e.WAIT,
                       what=f"the first answer in the entry; it holds {entry_text(front)!r}")
        self.assertEqual(len(self.provider.requests), 1, "the program's own answer was sent again")
        self.assertEqual(len([l for l in app.lines() if l.startswith("DEBUG: Action Hotkey Pressed")]), 2)
        self.assertIn("DEBUG: Nothing new was copied: the clipboard still holds our own text.", app.lines())

        # The same text on the clipboard, but copied by the application in
        # front: the rule for an unchanged clipboard rewrites it.
        front.focus()
        e2e.key("ctrl+a", "ctrl+c", "End")
        e2e.key("ctrl+alt+p")
        reqs = self.provider.wait_for_requests(2, timeout=e2e.WAIT)
        self.assertEqual(len(reqs), 2)
        self.assertEqual(reqs[1].json()["messages"][1]["content"], "FIRST ANSWER")
        front.wait_for_text("FIRST ANSWERTHIRD ANSWER")
        self.assertEqual(front.finish(), "FIRST ANSWERTHIRD ANSWER")
        self.assertEqual(self.bodies().count(SELECT_FIRST), 1)

    def test_presses_that_waited_over_a_minute_are_skipped_with_one_notice(self):
        self.provider.queue(slow(openai_answer("SLOW ANSWER"), 65))
        app = self.start_ravelo()
        front = self.start_zenity("a selection for a slow provider")

        self.press_over(front, "ctrl+alt+p")
        self.wait_body("Rewriting with Polish, Professional...")
        for combo in ("ctrl+alt+g", "ctrl+alt+i", "ctrl+alt+s"):
            e2e.key(combo)

        app.wait_line("^DEBUG: Clipboard updated.$", timeout=100)
        self.wait_body("Skipped 3 presses that waited over a minute")
        front.wait_for_text("SLOW ANSWER")
        skipped = [l for l in app.lines() if l.startswith("DEBUG: Skipped press of ")]
        self.assertEqual(len(skipped), 3, skipped)
        for line, name in zip(skipped, ("Fix Grammar", "Polish, Informal", "Shorten")):
            self.assertRegex(line, rf"^DEBUG: Skipped press of {re.escape(name)}: it waited 6\d s in the queue\.$")
        # A press made now runs as ever.
        self.press_over(front, "ctrl+alt+g")
        self.provider.wait_for_requests(2, timeout=e2e.WAIT)
        front.wait_for_text("Rewritten by the fake provider.")
        self.assertEqual(front.finish(), "Rewritten by the fake provider.")
        self.assertEqual(len(self.provider.requests), 2)
        self.assertEqual([b for b in self.bodies() if b.startswith("Skipped")],
                         ["Skipped 3 presses that waited over a minute"])
        self.assertEqual(len([l for l in app.lines() if l.startswith("DEBUG: Action Hotkey Pressed")]), 2)

    def test_keys_held_at_the_copy_are_named_as_such(self):
        app = self.start_ravelo()
        front = self.start_zenity("selected, but keys are held")
        front.select_all()
        # The key goes down right after the hotkey, before the copy's keys.
        e2e.xdotool("key", "ctrl+alt+p", "keydown", HELD)
        self.addCleanup(e2e.xdotool, "keyup", HELD)
        self.wait_body(COPY_HELD)
        e2e.xdotool("keyup", HELD)
        app.wait_line("^DEBUG: Copy not simulated: keys stayed held down\\.$")
        self.assertNotIn(SELECT_FIRST, self.bodies())
        self.assertEqual(self.provider.requests, [])
        self.assertEqual(front.finish(), "selected, but keys are held")

    def test_keys_held_at_the_direct_paste_leave_the_answer_for_the_user(self):
        self.provider.queue(slow(openai_answer("HELD ANSWER"), 3))
        app = self.start_ravelo()
        front = self.start_zenity("paste me by hand")

        self.press_over(front, "ctrl+alt+p")
        # The notice comes after the copy, before the request.
        self.wait_body("Rewriting with Polish, Professional...")
        self.hold_key()
        self.wait_body(PASTE_HELD)
        app.wait_line("^DEBUG: Paste not simulated: keys stayed held down\\.$")
        e2e.xdotool("keyup", HELD)
        self.assertEqual(entry_text(front), "paste me by hand")
        self.assertEqual(clipboard_text(), "HELD ANSWER")
        # As the notice says: the user pastes it.
        front.focus()
        e2e.key("ctrl+v")
        front.wait_for_text("HELD ANSWER")
        self.assertEqual(front.finish(), "HELD ANSWER")

    def test_keys_held_at_the_preview_paste_leave_the_text_for_the_user(self):
        self.write_config(e2e.default_config(preview_before_paste=True))
        self.provider.queue(openai_answer("PREVIEW ANSWER"))
        app = self.start_ravelo()
        page = Page(app.pid)
        time.sleep(3.0)  # the page loads behind the hidden window; it cannot be seen from here
        front = self.start_zenity("preview, then keys held")

        self.press_over(front, "ctrl+alt+p")
        e2e.wait_until(lambda: app.main_shown(self.display), e2e.WAIT, what="window main to show")
        main = app.main_window(self.display)
        rewritten = page.field("Rewritten", roles=("entry", "text"))
        e2e.wait_until(lambda: rewritten.text() == "PREVIEW ANSWER", e2e.WAIT, what="the answer in the dialog")
        apply = page.button("Apply & Paste")
        self.hold_key()
        apply.press()
        e2e.wait_until(lambda: not self.display.is_viewable(main), e2e.WAIT, what="window main to hide")
        front.focus()
        self.wait_body(PASTE_HELD)
        app.wait_line("^DEBUG: Paste not simulated: keys stayed held down\\.$")
        e2e.xdotool("keyup", HELD)
        self.assertNotIn("DEBUG: Paste simulated.", app.lines())
        self.assertEqual(clipboard_text(), "PREVIEW ANSWER")
        self.assertEqual(front.finish(), "preview, then keys held")


if __name__ == "__main__":
    unittest.main(verbosity=2)
