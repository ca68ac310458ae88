"""The tray icon: a left click shows window `main`, "Quit" ends the program
with exit code 0."""
import time
import unittest

import ravelo_e2e as e2e
from page import Page


class Tray(e2e.Scenario):
    def test_left_click_shows_the_window_and_quit_ends_with_zero(self):
        app = self.start_ravelo()
        icon = e2e.wait_until(lambda: app.tray_icon(self.display), what="the tray icon")
        self.assertFalse(app.main_shown(self.display))

        e2e.xdotool("mousemove", "--window", str(icon), "8", "8", "click", "1")
        e2e.wait_until(lambda: app.main_shown(self.display), what="window main to show")
        e2e.wait_until(lambda: e2e.tray_menu(app, self.display), what="the menu a left click opens too")
        Page(app.pid).button("My Actions")
        time.sleep(0.5)  # a freshly shown web view paints a moment after it is mapped
        e2e.screenshot("tray-left-click")

        e2e.tray_menu_choose(app, self.display, 1)  # "Quit"
        self.assertEqual(app.proc.wait(e2e.WAIT), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
