"""The settings page as the user drives it: a new action's hotkey works at
once, a changed hotkey is given back to the application in front, and the key
typed on the Settings tab lands in the credential store."""
import subprocess
import threading
import time
import unittest

import ravelo_e2e as e2e
from fake_provider import openai_answer
from page import Page

OPENAI_KEY = "sk-e2e-SETTINGS-0d5b8f3e"


class KeyLog:
    """xev as the application in front: shows which key presses reach it."""

    def __init__(self, test):
        self.proc = subprocess.Popen(["xev", "-name", "ravelo-e2e-keys", "-event", "keyboard"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        test.addCleanup(self.stop)
        self.window = e2e.xdotool("search", "--sync", "--onlyvisible", "--name", "^ravelo-e2e-keys$").split()[0]
        self.lines = []
        threading.Thread(target=lambda: self.lines.extend(self.proc.stdout), daemon=True).start()

    def pressed(self, keysym):
        """Whether a KeyPress of this keysym reached the window."""
        text = "".join(self.lines)
        return any(block.startswith("KeyPress") and f", {keysym})" in block for block in text.split("\n\n"))

    def stop(self):
        self.proc.kill()
        self.proc.wait(5)


class SettingsPage(e2e.Scenario):
    def open_settings(self, app):
        page = Page(app.pid)
        e2e.tray_menu_choose(app, self.display, 0)  # "Configure..."
        e2e.wait_until(lambda: app.main_shown(self.display), what="window main to show")
        page.button("My Actions")
        return page, app.main_window(self.display)

    def wait_saved_actions(self, predicate):
        def check():
            try:
                return predicate(self.read_config()["actions"])
            except (OSError, ValueError, KeyError):
                return False
        e2e.wait_until(check, what="the settings file to hold the change")

    def test_new_action_hotkey_works_at_once(self):
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        app = self.start_ravelo()
        page, main = self.open_settings(app)

        page.button("+ New Action").press()
        save = page.button("Save", showing=False)
        page.type_into(page.field("Name"), "Make Formal", window=main)
        page.type_into(page.field("Hotkey"), "Ctrl+Alt+Y", window=main)
        page.type_into(page.field("Prompt"), "Make it formal.", window=main)
        e2e.screenshot("settings-new-action")
        save.press()
        self.wait_saved_actions(lambda acts: any(a["name"] == "Make Formal" and a["hotkey"] == "Ctrl+Alt+Y"
                                                 for a in acts))
        self.assertEqual(self.read_config()["actions"][:5], e2e.DEFAULT_ACTIONS)

        self.provider.queue(openai_answer("Would you kindly proceed."))
        front = self.start_zenity("go on then")
        self.press_over(front, "ctrl+alt+y")
        [req] = self.wait_for_requests(1)
        self.assertEqual(req.json()["messages"][0], {"content": "Make it formal.", "role": "system"})
        app.wait_line("DEBUG: Clipboard updated.")
        front.wait_for_text("Would you kindly proceed.")
        self.assertEqual(front.finish(), "Would you kindly proceed.")
        self.assert_secret_kept(OPENAI_KEY, page_texts=page.texts())

    def test_changed_hotkey_reaches_the_application_again(self):
        app = self.start_ravelo()
        keys = KeyLog(self)
        e2e.xdotool("windowfocus", "--sync", keys.window)
        e2e.key("ctrl+alt+p")
        app.wait_line("DEBUG: Action Hotkey Pressed: Polish, Professional")
        time.sleep(0.3)
        self.assertFalse(keys.pressed("p"), "Ctrl+Alt+P must be held by the program before the change")

        page, main = self.open_settings(app)
        title = page.find_text("Polish, Professional")
        page.find("push button", "Edit")  # cards have rendered
        edit = next(n for n in page.nodes() if n.role == "push button" and n.name == "Edit"
                    and _follows(page, title, n))
        edit.press()
        page.type_into(page.field("Hotkey"), "Ctrl+Alt+J", window=main)
        page.button("Save", showing=False).press()
        self.wait_saved_actions(lambda acts: acts[0]["hotkey"] == "Ctrl+Alt+J")

        e2e.xdotool("windowfocus", "--sync", keys.window)
        e2e.key("ctrl+alt+p")
        e2e.wait_until(lambda: keys.pressed("p"), what="Ctrl+Alt+P to reach the application")
        t0 = time.time()
        e2e.key("ctrl+alt+j")
        app.wait_line("DEBUG: Action Hotkey Pressed: Polish, Professional", after=t0)

    def test_key_typed_on_the_settings_tab_lands_in_the_keyring(self):
        app = self.start_ravelo()
        page, main = self.open_settings(app)
        page.button("Settings").press()
        field = page.find("password text")
        page.type_into(field, OPENAI_KEY, window=main)
        page.button("Save Changes", showing=False).press()
        e2e.wait_until(lambda: e2e.Keyring.lookup("openai_api_key") == OPENAI_KEY,
                       what="the key in the credential store")
        page.find_text("Saved!")
        e2e.screenshot("settings-saved")
        self.assertIsNone(self.read_config()["api_key"], "the key must not go into the settings file")
        shown = page.texts()

        self.provider.queue(openai_answer("Done."))
        front = self.start_zenity("use the new key")
        self.press_over(front, "ctrl+alt+p")
        [req] = self.wait_for_requests(1)
        self.assertEqual(req.headers.get("authorization"), "Bearer " + OPENAI_KEY)
        self.assert_secret_kept(OPENAI_KEY, page_texts=shown)


def _follows(page, first, second):
    """Whether `second` comes after `first` and before the next card's title."""
    nodes = page.nodes()
    order = [n.acc for n in nodes]
    try:
        i, j = order.index(first.acc), order.index(second.acc)
    except ValueError:
        return False
    return i < j and not any(n.role == "push button" and n.name == "Edit" for n in nodes[i + 1:j])


if __name__ == "__main__":
    unittest.main(verbosity=2)
