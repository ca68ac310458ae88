"""The program's life in a session: one instance per session, a start after a
kill, and the end by a signal in the middle of the copy keys."""
import ctypes
import os
import signal
import time
import unittest

import ravelo_e2e as e2e
import xlib_ctypes
from fake_provider import openai_answer

OPENAI_KEY = "sk-e2e-LIFE-7c0ffee1"
CONFLICT_TITLE = "Ravelo - Hotkey Conflicts Detected"
HANDED_OVER = "DEBUG: Ravelo is already running in this session; showing its settings window instead"
NO_ANSWER = "DEBUG: Ravelo is already running in this session but did not answer: "
END_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def tray_icons(display):
    """Every icon embedded in trayer, whoever it belongs to."""
    trays = [w for w in display.descendants() if "trayer" in (display.string_property(w, "WM_CLASS") or "")]
    return {w for t in trays for w in display.descendants(t)
            if display.cardinal_property(w, "_XEMBED_INFO") is not None}


def keys_down(display):
    """The names of the keys the X server holds down."""
    keys = (ctypes.c_ubyte * 32)()
    xlib_ctypes._x11.XQueryKeymap(display.dpy, keys)
    return [display.keysym_name(code) for code in range(256) if keys[code // 8] & (1 << (code % 8))]


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                out.append(int(entry))
    return out


def signal_masks(pid):
    """The process's blocked and ignored signals, as sets of numbers."""
    masks = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("SigBlk", "SigIgn"):
                bits = int(value.strip(), 16)
                masks[name] = {n for n in range(1, 65) if bits & (1 << (n - 1))}
    return masks


class SecondStart(e2e.Scenario):
    def start_second(self, name="second"):
        workdir = os.path.join(self.dir, name)
        os.makedirs(workdir)
        second = e2e.Ravelo(workdir, self.config_home, self.proxy.url, self.certs)
        self.addCleanup(second.stop)
        return second

    def settings_file(self):
        with open(self.config_path, "rb") as f:
            return f.read(), os.stat(self.config_path).st_mtime_ns

    def test_a_second_start_shows_the_first_ones_window_and_ends_with_zero(self):
        first = self.start_ravelo()
        self.notifications.wait_for("Ravelo is Running")
        e2e.wait_until(lambda: first.tray_icon(self.display), e2e.WAIT, what="the first's tray icon")
        self.assertFalse(first.main_shown(self.display))
        before = self.settings_file()

        second = self.start_second()
        t_second = time.time()
        self.assertEqual(second.proc.wait(e2e.WAIT), 0, second.output())
        second.stop()
        self.assertIn(HANDED_OVER, second.lines())
        self.assertNotIn(e2e.SETUP_LINE, second.lines())
        e2e.wait_until(lambda: first.main_shown(self.display), e2e.WAIT, what="the first's window main to show")

        self.assertEqual(self.settings_file(), before, "the second start touched the settings file")
        self.assertEqual(tray_icons(self.display), {first.tray_icon(self.display)})
        # Long enough for a start-up or conflict notice of the second to have come.
        time.sleep(max(0.0, t_second + 4.0 - time.time()))
        self.assertEqual([n["summary"] for n in self.notifications.entries()], ["Ravelo is Running"])
        self.assertTrue(first.running())

    def test_a_second_start_does_not_wait_for_ever_on_a_first_that_does_not_answer(self):
        first = self.start_ravelo()
        os.kill(first.pid, signal.SIGSTOP)
        self.addCleanup(lambda: os.kill(first.pid, signal.SIGCONT) if first.running() else None)

        second = self.start_second()
        self.assertEqual(second.proc.wait(e2e.WAIT), 0, second.output())
        second.stop()
        self.assertTrue(any(l.startswith(NO_ANSWER) for l in second.lines()), second.output())
        self.assertNotIn(e2e.SETUP_LINE, second.lines())

        os.kill(first.pid, signal.SIGCONT)
        # The request still waiting in its queue reaches the first when it goes on.
        e2e.wait_until(lambda: first.main_shown(self.display), e2e.WAIT, what="the first's window main to show")
        self.assertTrue(first.running())

    def test_after_a_kill_the_next_start_comes_up_as_usual(self):
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        killed = self.start_ravelo()
        e2e.wait_until(lambda: killed.tray_icon(self.display), e2e.WAIT, what="the first's tray icon")
        os.kill(killed.pid, signal.SIGKILL)
        self.assertEqual(killed.proc.wait(10), -signal.SIGKILL)

        app = self.start_ravelo()
        self.assertNotIn(HANDED_OVER, app.lines())
        icon = e2e.wait_until(lambda: app.tray_icon(self.display), e2e.WAIT, what="the new tray icon")
        e2e.wait_until(lambda: tray_icons(self.display) == {icon}, e2e.WAIT, what="only the new icon in trayer")

        answer = "Rewritten after the kill."
        self.provider.queue(openai_answer(answer))
        front = self.start_zenity("text after a kill")
        self.press_over(front, "ctrl+alt+p")
        self.provider.wait_for_requests(1, timeout=e2e.WAIT)
        front.wait_for_text(answer)
        self.assertEqual(front.finish(), answer)


class EndBySignal(e2e.Scenario):
    def test_the_web_processes_can_still_be_ended_by_signals(self):
        app = self.start_ravelo()
        kids = e2e.wait_until(lambda: children(app.pid), e2e.WAIT, what="the web processes")
        for pid in kids:
            masks = signal_masks(pid)
            for name in ("SigBlk", "SigIgn"):
                self.assertFalse(masks[name] & set(END_SIGNALS), f"{name} of process {pid}: {masks[name]}")

    def test_sigterm_while_the_copy_keys_hold_control_leaves_no_key_down(self):
        e2e.Keyring.store("openai_api_key", OPENAI_KEY)
        hand = self.display
        # A key left down would spoil every later test in this session.
        self.addCleanup(lambda: hand.key_up(*keys_down(hand)))
        for attempt in range(1, 6):
            app = self.start_ravelo()
            front = self.start_zenity(f"attempt {attempt}")
            self.press_over(front, "ctrl+alt+p")
            self.assertEqual(keys_down(hand), [], "xdotool left a key down")
            # The press lets go of the hotkey's keys, then holds Control for
            # its C; the signal goes while it is down.
            deadline = time.time() + 15
            seen = False
            while time.time() < deadline and not seen:
                seen = hand.is_key_down("Control_L")
            if not seen:
                print(f"attempt {attempt}: Control was never seen down", flush=True)
                app.stop()
                front.stop()
                continue
            os.kill(app.pid, signal.SIGTERM)
            self.assertEqual(app.proc.wait(10), -signal.SIGTERM, app.output())
            self.assertEqual(keys_down(hand), [])
            return
        self.fail("Control was never seen down during the copy keys")


if __name__ == "__main__":
    unittest.main(verbosity=2)
