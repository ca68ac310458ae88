"""A hotkey press over text selected in another application, through the
whole road to the provider and back into the application."""
import os
import time
import unittest

import ravelo_e2e as e2e
from fake_provider import error_answer, gemini_answer, openai_answer

OPENAI_KEY = "sk-e2e-OPENAI-7f3a9c1b5d"
GOOGLE_KEY = "AIza-e2e-GOOGLE-4b8e2d6f0a"


class Rewrite(e2e.Scenario):
    def test_polish_with_stored_key_pastes_the_answer(self):
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        text = "  i has went to the store yesterday, it were nice  "
        answer = "I went to the store yesterday; it was nice."
        self.provider.queue(openai_answer(answer))
        app = self.start_ravelo()
        front = self.start_zenity(text)

        self.press_over(front, "ctrl+alt+p")
        [req] = self.wait_for_requests(1)
        self.assertEqual(req.path, "/v1/chat/completions")
        self.assertEqual(req.headers.get("authorization"), "Bearer " + OPENAI_KEY)
        self.assertEqual(req.json(), {
            "messages": [{"content": e2e.PROMPT_POLISH_PROFESSIONAL, "role": "system"},
                         {"content": text, "role": "user"}],
            "model": "gpt-4o", "temperature": 0.7})

        _, note = self.notifications.wait_for("Ravelo")
        self.assertEqual(note["body"], "Rewriting with Polish, Professional...")
        app.wait_line("DEBUG: Clipboard updated.")
        front.wait_for_text(answer)
        self.assertEqual(front.finish(), answer)
        self.assertNotIn("Ravelo Error", [n["summary"] for n in self.notifications.entries()])
        self.assert_secret_kept(OPENAI_KEY)

    def test_without_a_key_nothing_is_sent(self):
        app = self.start_ravelo()
        front = self.start_zenity("some text to polish")
        self.press_over(front, "ctrl+alt+p")
        _, note = self.notifications.wait_for("openai Setup Required")
        self.assertEqual(note["body"], "Please enter your openai API Key in Settings.")
        time.sleep(1.0)
        self.assertEqual(self.provider.requests, [])
        self.assertEqual(self.proxy.hosts, [])
        self.assertEqual(front.finish(), "some text to polish")
        self.assertTrue(app.running())

    def test_provider_error_is_shown_and_the_text_stays(self):
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        body = '{"error": {"message": "The server had an error", "type": "server_error"}}'
        self.provider.queue(error_answer(500, body))
        self.start_ravelo()
        front = self.start_zenity("keep me as I am")
        self.press_over(front, "ctrl+alt+p")
        _, note = self.notifications.wait_for("Ravelo Error")
        self.assertEqual(note["body"], "Failed: OpenAI API Error: " + body)
        time.sleep(1.0)
        self.assertEqual(len(self.provider.requests), 1, "an OpenAI error is never retried")
        self.assertEqual(front.finish(), "keep me as I am")
        self.assert_secret_kept(OPENAI_KEY)

    def test_a_huge_error_body_is_cut_in_the_notification_and_the_program_lives(self):
        bus = e2e.PrivateBus(os.path.join(self.dir, "bus"))
        self.addCleanup(bus.close)
        notifications = e2e.Notifications(bus.notify_log)
        self.addCleanup(notifications.close)
        e2e.Keyring.store("openai_api_key", OPENAI_KEY, bus=bus)
        body = '{"error": {"message": "' + "é" * (20 * 1024 * 1024) + '"}}'  # 40 MB
        self.provider.queue(error_answer(500, body), openai_answer("The second press works."))
        app = self.start_ravelo(extra_env=bus.program_env())
        front = self.start_zenity("first selection")

        self.press_over(front, "ctrl+alt+p")
        errors = lambda: [n for n in notifications.entries() if n["summary"] == "Ravelo Error"]
        e2e.wait_until(lambda: errors() or not app.running(), what="the error notification")
        self.assertTrue(app.running(), f"the program ended ({app.proc.returncode}) instead of notifying")
        [note] = errors()
        start = "Failed: OpenAI API Error: " + body[:100]
        self.assertTrue(note["body"].startswith(start), note["body"][:200])
        self.assertTrue(note["body"].endswith("é…"), note["body"][-20:])
        self.assertLess(len(note["body"]), 10000)
        _, line = app.wait_line("^DEBUG: Error rewriting: ")
        self.assertTrue(line == "DEBUG: Error rewriting: OpenAI API Error: " + body,
                        f"the line is cut: {len(line)} characters")

        time.sleep(1.0)
        self.assertTrue(app.running(), f"the program ended ({app.proc.returncode}) after notifying")
        self.press_over(front, "ctrl+alt+p")
        front.wait_for_text("The second press works.")
        self.assertEqual(front.finish(), "The second press works.")
        self.assertEqual(len(self.provider.requests), 2)

    def test_gemini_quota_error_retries_once_on_the_fallback_model(self):
        config = e2e.default_config(provider="google", model="gemini-2.5-flash-lite")
        self.write_config(config)
        e2e.Keyring.store("google_api_key", GOOGLE_KEY)
        quota = ('{"error": {"code": 429, "message": "Quota exceeded", '
                 '"status": "RESOURCE_EXHAUSTED"}}')
        self.provider.queue(error_answer(429, quota), gemini_answer("Fixed by the fallback model."))
        app = self.start_ravelo()
        text = "this are a sentence"
        front = self.start_zenity(text)

        self.press_over(front, "ctrl+alt+g")
        reqs = self.wait_for_requests(2)
        self.assertEqual([r.path for r in reqs],
                         ["/v1beta/models/gemini-2.5-flash-lite:generateContent",
                          "/v1beta/models/gemini-2.5-flash:generateContent"])
        fix_grammar = e2e.DEFAULT_ACTIONS[2]["prompt"]
        for r in reqs:
            self.assertEqual(r.headers.get("x-goog-api-key"), GOOGLE_KEY)
            self.assertEqual(r.json(), {"contents": [{"parts": [{"text": fix_grammar + "\n\n" + text}]}]})

        app.wait_line("DEBUG: Clipboard updated.")
        front.wait_for_text("Fixed by the fallback model.")
        self.assertEqual(front.finish(), "Fixed by the fallback model.")
        time.sleep(0.5)
        self.assertEqual(len(self.provider.requests), 2)
        self.assertNotIn("Ravelo Error", [n["summary"] for n in self.notifications.entries()])
        # gemini-2.5-flash-lite is not one of the models the start migrates.
        self.assertEqual(self.read_config(), config)
        self.assert_secret_kept(GOOGLE_KEY)


if __name__ == "__main__":
    unittest.main(verbosity=2)
