"""The program inside a Wayland session (weston with XWayland, WAYLAND_DISPLAY
set, GDK_BACKEND unset): its tray icon and window are on XWayland, where its
hotkeys, copy and paste work, and a rewrite goes through to an XWayland
application. Runs inside tests/setup/wayland-session.sh."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))

import ravelo_e2e as e2e  # noqa: E402
from fake_provider import openai_answer  # noqa: E402
from page import Page  # noqa: E402

OPENAI_KEY = "sk-wayland-3c9e1a7f5b"


class Wayland(e2e.Scenario):
    def setUp(self):
        super().setUp()
        self.assertTrue(os.environ.get("WAYLAND_DISPLAY"), "not inside a Wayland session")
        self.assertNotIn("GDK_BACKEND", os.environ)

    def start_x11_front(self, text):
        """The application in front, on XWayland: Ravelo's copy and paste
        reach only those."""
        os.environ["GDK_BACKEND"] = "x11"
        try:
            return self.start_zenity(text)
        finally:
            del os.environ["GDK_BACKEND"]

    def screenshot_of_weston(self, name):
        """What weston shows, from the X server it is nested in (XWayland's
        own root window holds no pixels)."""
        time.sleep(0.5)  # a freshly shown web view paints a moment after it is mapped
        path = os.path.join(e2e.OUT, name + ".png")
        os.makedirs(e2e.OUT, exist_ok=True)
        subprocess.run(["import", "-display", os.environ["RAVELO_TEST_HOST_DISPLAY"], "-window", "root", path],
                       check=True)
        print(f"screenshot written to {path}", flush=True)

    def test_tray_and_window_are_on_xwayland(self):
        app = self.start_ravelo()
        icon = e2e.wait_until(lambda: app.tray_icon(self.display), what="the tray icon in trayer")
        e2e.xdotool("mousemove", "--window", str(icon), "8", "8", "click", "1")
        e2e.wait_until(lambda: app.main_shown(self.display), what="window main on XWayland")
        _, menu = e2e.wait_until(lambda: e2e.tray_menu(app, self.display), what="the tray menu")
        Page(app.pid).button("My Actions")
        self.screenshot_of_weston("wayland-window")
        # "Quit", the second of the two items, from the menu the click opened:
        # weston may have put the window over the tray icon.
        e2e.xdotool("mousemove", str(menu.x + menu.width // 2), str(menu.y + menu.height * 3 // 4))
        # On a loaded machine the menu may not yet follow the pointer when the
        # first click comes; click again while the program still runs.
        for _ in range(e2e.MENU_CLICKS):
            e2e.xdotool("click", "1")
            try:
                self.assertEqual(app.proc.wait(e2e.WAIT / 5), 0)
                return
            except subprocess.TimeoutExpired:
                continue
        self.fail(f"Ravelo still ran after {e2e.MENU_CLICKS} clicks on Quit; menu: {e2e.tray_menu(app, self.display)}")

    def test_rewrite_pastes_into_an_xwayland_application(self):
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        text = "i has went to the store"
        answer = "I went to the store."
        self.provider.queue(openai_answer(answer))
        app = self.start_ravelo()
        front = self.start_x11_front(text)

        self.press_over(front, "ctrl+alt+p")
        [req] = self.wait_for_requests(1)
        self.assertEqual(req.json()["messages"][1], {"content": text, "role": "user"})
        app.wait_line("DEBUG: Clipboard updated.")
        front.wait_for_text(answer)
        self.assertEqual(front.finish(), answer)
        self.assertNotIn("Ravelo Error", [n["summary"] for n in self.notifications.entries()])


if __name__ == "__main__":
    unittest.main(verbosity=2)
