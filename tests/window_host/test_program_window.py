"""The real program's web view and tray from outside: the inspector's
variables, window `main`'s icons for taskbars, a missing WebKitGTK and a
session without a tray host. Runs with the end-to-end helpers (tests/e2e)."""
import os
import re
import socket
import subprocess
import time
import unittest

import ravelo_e2e as e2e
from page import Page

NO_TRAY_LINE = "DEBUG: No system tray has taken the tray icon"
WEBKIT_LIBRARY = "libwebkit2gtk-4.1.so.0"
LIBRARY_FOLDER = "/usr/lib/x86_64-linux-gnu"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening_ports():
    out = e2e.run("ss", "-ltnH").stdout
    return {int(line.split()[3].rsplit(":", 1)[1]) for line in out.splitlines() if line.strip()}


def process_tree(pid):
    found = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            for child in f.read().split():
                found += process_tree(int(child))
    return found


def icon_sizes(window):
    """The pictures in the window's _NET_WM_ICON, as xprop lists them (it
    shows nothing of a property longer than -len bytes)."""
    out = e2e.run("xprop", "-len", "4000000", "-id", str(window), "_NET_WM_ICON").stdout
    return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out)]


class WithTray(e2e.Scenario):
    def open_settings(self, app):
        e2e.tray_menu_choose(app, self.display, 0)  # "Configure..."
        e2e.wait_until(lambda: app.main_shown(self.display), what="window main to show")
        Page(app.pid).button("My Actions")

    def test_inspector_variables_open_no_port_and_the_page_works(self):
        http_port, server_port = free_port(), free_port()
        app = e2e.Ravelo(self.dir, self.config_home, self.proxy.url, self.certs, extra_env={
            "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{http_port}",
            "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{server_port}"})
        self.addCleanup(app.stop)
        app.wait_ready()
        self.open_settings(app)

        open_ports = listening_ports()
        self.assertNotIn(http_port, open_ports, "the inspector's HTTP server listens")
        self.assertNotIn(server_port, open_ports, "the remote inspector listens")
        # The program's own /proc environ is the one it was started with; its
        # web processes get the one it passes on.
        children = process_tree(app.pid)[1:]
        self.assertTrue(children, "no web process runs")
        for pid in children:
            with open(f"/proc/{pid}/environ", "rb") as f:
                self.assertNotIn(b"WEBKIT_INSPECTOR", f.read(), f"process {pid} has the variables")

    def test_shown_window_has_icons_of_16_to_256_px_and_no_tray_complaint(self):
        app = self.start_ravelo()
        self.open_settings(app)
        window = app.main_window(self.display)
        self.assertEqual(icon_sizes(window), [(s, s) for s in (256, 128, 64, 48, 32, 24, 16)])
        # The tray host took the icon: after the wait there is nothing to say.
        time.sleep(max(0.0, app.t_start + 4.0 - time.time()))
        self.assertNotIn(NO_TRAY_LINE, app.output())

    def test_missing_webkit_is_told_before_anything_shows(self):
        # The library hidden by an overlay whose upper layer holds a whiteout
        # for it, in a mount namespace of the program's own.
        script = ('set -e; d=$(mktemp -d); mount -t tmpfs tmpfs "$d"; mkdir "$d/u" "$d/w"; '
                  'mknod "$d/u/$1" c 0 0; '
                  'mount -t overlay overlay -o "lowerdir=$2,upperdir=$d/u,workdir=$d/w" "$2"; exec "$3"')
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script, "sh", WEBKIT_LIBRARY, LIBRARY_FOLDER,
                                 e2e.BIN], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        pid = proc.pid
        tray_seen = window_seen = False
        while proc.poll() is None:
            tray_seen = tray_seen or any(self.display.cardinal_property(w, "_XEMBED_INFO") is not None
                                         for w in self.display.windows_of_pid(pid))
            window_seen = window_seen or any(self.display.is_viewable(w) for w in self.display.windows_of_pid(pid))
            time.sleep(0.02)
        out, err = proc.communicate()
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(WEBKIT_LIBRARY, err)
        self.assertIn("Debian package libwebkit2gtk-4.1-0", err)
        self.assertNotIn(e2e.SETUP_LINE, out, "the setup step ran")
        self.assertFalse(tray_seen, "a tray icon appeared")
        self.assertFalse(window_seen, "a window appeared")
        self.assertEqual(self.notifications.entries(), [])


class WithoutTray(e2e.Scenario):
    def test_says_so_when_no_tray_host_takes_the_icon(self):
        app = self.start_ravelo()
        t_line, _ = app.wait_line(re.escape(NO_TRAY_LINE))
        self.assertGreaterEqual(t_line - app.t_start, 2.0)
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
