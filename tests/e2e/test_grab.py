"""Hotkeys on the keys the program types itself (C, V) freeze the keyboard on
their press until the program has told its own press from the user's: that
must never wait for the program's main loop, and only the exact chord the
program typed counts as its own."""
import os
import signal
import subprocess
import threading
import time
import unittest

import ravelo_e2e as e2e
from fake_provider import openai_answer
from page import Page

OPENAI_KEY = "sk-e2e-GRAB-7a41c9d2"


class KeyLog:
    """xev as the window in front, with the time each key press reached it."""

    def __init__(self, test):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-name", "ravelo-e2e-grab", "-event", "keyboard"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        test.addCleanup(self.stop)
        self.window = e2e.xdotool("search", "--sync", "--onlyvisible", "--name", "^ravelo-e2e-grab$").split()[0]
        self.presses = []  # (wall time, keysym name)
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        pressed = False
        for line in self.proc.stdout:
            if line.startswith("KeyPress"):
                pressed = True
            elif pressed and "keysym" in line:
                # "    state 0x0, keycode 53 (keysym 0x78, x), same_screen YES,"
                name = line.split("keysym", 1)[1].split(")", 1)[0].split(",")[-1].strip()
                with self._lock:
                    self.presses.append((time.time(), name))
                pressed = False

    def pressed_after(self, keysym, t):
        with self._lock:
            return next((when for when, name in self.presses if name == keysym and when >= t), None)

    def stop(self):
        self.proc.kill()
        self.proc.wait(5)
        self._reader.join(timeout=2)
        self.proc.stdout.close()


def keyring_pid():
    """The Secret Service of this session's bus (other sessions have their own)."""
    out = e2e.run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                  "org.freedesktop.secrets").stdout
    # "(uint32 1234,)"
    return int(out.strip().strip("(),").split()[1])


class Grab(e2e.Scenario):
    def test_a_key_typed_after_a_paste_key_hotkey_arrives_while_the_keyring_hangs(self):
        on_v = {"id": "on_v", "name": "On V", "hotkey": "Ctrl+V", "prompt": "Rewrite (V)."}
        self.write_config(e2e.default_config(actions=e2e.DEFAULT_ACTIONS + [on_v]))
        app = self.start_ravelo()
        page = Page(app.pid)
        e2e.tray_menu_choose(app, self.display, 0)  # "Configure..."
        e2e.wait_until(lambda: app.main_shown(self.display), e2e.WAIT, what="window main to show")
        page.button("Settings").press()
        field = page.find("password text")
        page.type_into(field, OPENAI_KEY, window=app.main_window(self.display))
        save = page.button("Save Changes", showing=False)
        keys = KeyLog(self)

        keyring = keyring_pid()
        os.kill(keyring, signal.SIGSTOP)
        try:
            t0 = time.time()
            # The page's click returns at once; the command runs after it.
            threading.Thread(target=save.press, daemon=True).start()
            app.wait_line(r"^DEBUG: Setting password for openai, len ", after=t0)

            e2e.xdotool("windowfocus", "--sync", keys.window)
            e2e.key("ctrl+v")
            t_sent = time.time()
            e2e.key("x")
            # Well below D-Bus's 25 s, after which a frozen keyboard would thaw too.
            arrived = e2e.wait_until(lambda: keys.pressed_after("x", t_sent), 10,
                                     what="the key typed after Ctrl+V to reach the window in front")
            app.wait_line(r"^DEBUG: Action Hotkey Pressed: On V$", after=t0)
            still_stopped = _process_state(keyring) == "T"
            delay_ms = (arrived - t_sent) * 1000
            print(f"key typed after the Ctrl+V hotkey, the keyring stopped: arrived after at most "
                  f"{delay_ms:.0f} ms", flush=True)
            self.assertTrue(still_stopped, "the keyring went on before the key arrived")
        finally:
            os.kill(keyring, signal.SIGCONT)

    def test_the_users_other_chord_right_after_the_paste_is_a_press_again(self):
        action = {"id": "on_sv", "name": "On Shift V", "hotkey": "Ctrl+Shift+V", "prompt": "Rewrite (Shift V)."}
        self.write_config(e2e.default_config(actions=[action]))
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        app = self.start_ravelo()
        first, second = "the first answer", "the second answer"
        self.provider.queue(openai_answer(first))
        self.provider.queue(openai_answer(second))
        front = self.start_zenity("the text to rewrite")
        self.press_over(front, "ctrl+shift+v")
        self.provider.wait_for_requests(1, timeout=e2e.WAIT)
        t_pasted = e2e.wait_until(lambda: _entry_holds(front, first) and time.time(), e2e.WAIT, interval=0.01,
                                  what="the first answer to be pasted")
        # The paste lets go of its Control 50 ms after V.
        e2e.wait_until(lambda: not self.display.is_key_down("Control_L"), e2e.WAIT, interval=0.005,
                       what="the paste to let go of Control")
        front.select_all()
        time.sleep(max(0.0, t_pasted + 0.3 - time.time()))
        t_pressed = time.time()
        e2e.key("ctrl+shift+v")
        print(f"second press {1000 * (t_pressed - t_pasted):.0f} ms after the paste was seen", flush=True)
        requests = self.provider.wait_for_requests(2, timeout=e2e.WAIT)
        self.assertEqual(len(requests), 2, "the second press was taken for the program's own keys")
        self.assertEqual(requests[1].json()["messages"][1]["content"], first)
        front.wait_for_text(second)
        self.assertEqual(front.finish(), second)
        self.assertEqual(len([l for l in app.lines() if l.startswith("DEBUG: Action Hotkey Pressed")]), 2)


def _entry_holds(front, text):
    return any(n.role in ("entry", "text") and n.text() == text for n in Page(front.proc.pid).nodes())


def _process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


if __name__ == "__main__":
    unittest.main(verbosity=2)
