"""Preview before pasting: the answer is shown in window `main`, the user
edits it and applies it, and the edited text lands in the application."""
import threading
import time
import unittest

import ravelo_e2e as e2e
from fake_provider import openai_answer
from page import Page

OPENAI_KEY = "sk-e2e-PREVIEW-91c4e7a2"


class Preview(e2e.Scenario):
    def test_edit_and_apply_pastes_the_edited_text(self):
        self.write_config(e2e.default_config(preview_before_paste=True))
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        original = "thanks for you help yesterday"
        answer = "Thank you for your help yesterday."
        addition = " It meant a lot."
        edited = answer + addition
        # The answer is held until the page is there to take it: the page
        # loads behind the hidden window, and an answer that came before it
        # listens would go unseen.
        held = openai_answer(answer)
        held.gate = threading.Event()
        self.addCleanup(held.gate.set)
        self.provider.queue(held)
        app = self.start_ravelo()
        page = Page(app.pid)
        front = self.start_zenity(original)

        self.press_over(front, "ctrl+alt+p")
        e2e.wait_until(lambda: app.main_shown(self.display), what="window main to show")
        # Either view means the page is up and listening: the processing view
        # if it was in time for the press, else the main one.
        page.find_any_text("Refining text...", "My Actions")
        held.gate.set()
        self.wait_for_requests(1)
        main = app.main_window(self.display)
        page.find_text("Review Changes")
        page.find_text(original)
        rewritten = page.field("Rewritten", roles=("entry", "text"))
        e2e.wait_until(lambda: rewritten.text() == answer, what="the answer in the dialog")
        time.sleep(0.5)  # let the dialog's entrance animation end
        e2e.screenshot("preview-dialog")
        shown = page.texts()

        page.append_to(rewritten, addition, window=main)
        page.button("Apply & Paste").press()
        e2e.wait_until(lambda: not self.display.is_viewable(main), what="window main to hide")
        # Without a window manager nobody hands the focus back; a desktop's
        # window manager would, before the paste 600 ms later.
        front.focus()
        app.wait_line("DEBUG: Paste simulated.")
        front.wait_for_text(edited)
        self.assertEqual(front.finish(), edited)

        summaries = [n["summary"] for n in self.notifications.entries()]
        self.assertNotIn("Ravelo Error", summaries)
        self.assertFalse(any(n["body"].startswith("Rewriting with") for n in self.notifications.entries()),
                         "with preview on there is no 'Rewriting with' notice")
        self.assertEqual(len(self.provider.requests), 1)
        self.assert_secret_kept(OPENAI_KEY, page_texts=shown + page.texts())


if __name__ == "__main__":
    unittest.main(verbosity=2)
