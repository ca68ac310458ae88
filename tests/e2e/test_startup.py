"""Start-up as the user sees it: the settings file, the first notification,
the tray icon, and a hotkey that another application already holds."""
import os
import time
import unittest

import ravelo_e2e as e2e
import xlib_ctypes

RUNNING_BODY = "Select text and press Ctrl+Alt+P to polish it.\nClick the tray icon to configure."
CONFLICT_TITLE = "Ravelo - Hotkey Conflicts Detected"


class StartUp(e2e.Scenario):
    def test_first_start_writes_defaults_shows_running_and_tray_icon(self):
        self.assertFalse(os.path.exists(self.config_path))
        app = self.start_ravelo(ready=False)
        t_setup, _ = app.wait_line(e2e.SETUP_LINE)
        app.wait_ready()

        with open(self.config_path, "rb") as f:
            self.assertEqual(f.read(), e2e.pretty(e2e.default_config()).encode("utf-8"))

        t_shown, note = self.notifications.wait_for("Ravelo is Running")
        self.assertEqual(note["body"], RUNNING_BODY)
        self.assertEqual(note["app_name"], e2e.APP_ID)
        delay = t_shown - t_setup
        print(f"'Ravelo is Running' shown {delay:.2f} s after the setup step began", flush=True)
        self.assertGreaterEqual(delay, 0.8)
        self.assertLess(delay, 3.0)

        icon = e2e.wait_until(lambda: app.tray_icon(self.display), what="the tray icon in trayer")
        self.assertTrue(self.display.is_viewable(icon))
        self.assertFalse(app.main_shown(self.display), "window main must start hidden")
        e2e.screenshot("startup-tray")

        # Long enough for a conflict notice to have come; there must be none.
        time.sleep(max(0.0, t_setup + 3.0 - time.time()))
        self.assertEqual([n["summary"] for n in self.notifications.entries()], ["Ravelo is Running"])

    def test_combination_held_elsewhere_gives_only_the_conflict_notice(self):
        other = xlib_ctypes.Display()  # another application, holding Ctrl+Alt+G
        self.addCleanup(other.close)
        self.assertTrue(other.grab_key("g", xlib_ctypes.ControlMask | xlib_ctypes.Mod1Mask))

        app = self.start_ravelo(ready=False)
        t_setup, _ = app.wait_line(e2e.SETUP_LINE)
        t_shown, note = self.notifications.wait_for(CONFLICT_TITLE)
        self.assertEqual(note["body"], "Some hotkeys are already in use by other apps:\n\n"
                                       "Fix Grammar (Ctrl+Alt+G)\n\nPlease change them in Settings.")
        self.assertGreaterEqual(t_shown - t_setup, 1.8)
        self.assertLess(t_shown - t_setup, 4.0)

        time.sleep(max(0.0, t_setup + 3.5 - time.time()))
        self.assertEqual([n["summary"] for n in self.notifications.entries()], [CONFLICT_TITLE])
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
