"""The program started where there is no X display: the plain failure on
standard error, then a line that says what to look at, and exit code 101."""
import os
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ.get("RAVELO_BIN", "")
FAILURE = "Failed to open the display"
NEEDS = "; Ravelo needs an X11 session, or XWayland in a Wayland session"


def unused_display():
    n = 90000
    while os.path.exists(f"/tmp/.X11-unix/X{n}"):
        n += 1
    return f":{n}"


class NoDisplay(unittest.TestCase):
    def test_the_failure_is_followed_by_what_the_program_needs(self):
        nowhere = unused_display()
        cases = [
            ("unset", None, "DEBUG: DISPLAY is not set" + NEEDS),
            ("empty", "", "DEBUG: DISPLAY is not set" + NEEDS),
            ("nobody there", nowhere,
             f'DEBUG: DISPLAY is "{nowhere}", but no X server could be opened there' + NEEDS),
        ]
        for name, display, debug in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as home:
                env = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
                env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                           XDG_RUNTIME_DIR=home)
                if display is not None:
                    env["DISPLAY"] = display
                r = subprocess.run([BIN], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual(r.returncode, 101, r.stdout + r.stderr)
                self.assertEqual(r.stderr.splitlines()[-1:], [FAILURE], r.stderr)
                self.assertEqual(r.stdout.splitlines(), [debug])
                self.assertFalse(os.path.exists(os.path.join(home, "config", "ravelo")),
                                 "the settings folder was made")


if __name__ == "__main__":
    if not os.access(BIN, os.X_OK):
        sys.exit(f"the program is not built: {BIN!r}")
    unittest.main(verbosity=2)
