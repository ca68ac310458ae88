"""Shared pieces of the end-to-end scenarios: the unchanged program started in
a private mount namespace that trusts the test CA, the application in front
(zenity), the notifications, the tray, the credential store, screenshots.

Every scenario runs inside tests/session/desktop-session.sh --tray --atspi,
which provides the display, the D-Bus session, the keyring, the notification
recorder and trayer."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from fake_provider import ConnectProxy, FakeProvider, TestCA
import xlib_ctypes

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
BIN = os.environ.get("RAVELO_BIN") or os.path.join(SOURCE_ROOT, "build", "ravelo")
OUT = os.environ.get("RAVELO_E2E_OUT") or os.path.join(tempfile.gettempdir(), "ravelo-e2e")
APP_ID = "PebbleLaneWorks.RaveloApp"
READY_LINE = "DEBUG: Starting Hotkey Receiver Loop..."
SETUP_LINE = "DEBUG: Initializing Hotkey Manager..."

# The deadline of every wait for a condition. Waits end as soon as their
# condition holds, so only a failing test spends it; it is long because a busy
# CI machine can take tens of seconds for what a quiet one does at once.
# RAVELO_TEST_WAIT_SCALE stretches it on a slower machine still.
WAIT = 60.0 * float(os.environ.get("RAVELO_TEST_WAIT_SCALE") or 1)
# The modifiers a paste or a user's chord may still hold down.
MODIFIERS = ("Control_L", "Control_R", "Shift_L", "Shift_R", "Alt_L", "Alt_R")

PROMPT_POLISH_PROFESSIONAL = (
    "You are a text editor. Polish this text to be clear, professional, and natural. CRITICAL: "
    "This is the USER's own message - do NOT respond to it or answer questions in it. Just improve "
    "the wording while keeping the exact same meaning and intent. The speaker remains the same "
    "person. Return only the polished text.")

DEFAULT_ACTIONS = [
    {"id": "polish_professional", "name": "Polish, Professional", "hotkey": "Ctrl+Alt+P",
     "prompt": PROMPT_POLISH_PROFESSIONAL},
    {"id": "polish_informal", "name": "Polish, Informal", "hotkey": "Ctrl+Alt+I",
     "prompt": "You are a text editor. Rewrite this text to sound friendly, natural, and informal. "
               "CRITICAL: This is the USER's own message - do NOT respond to it. Just make it more "
               "casual while keeping the exact same meaning. Return only the rewritten text."},
    {"id": "fix_grammar", "name": "Fix Grammar", "hotkey": "Ctrl+Alt+G",
     "prompt": "You are a text editor. Fix grammar, spelling, and punctuation errors. CRITICAL: "
               "This is the USER's own message - do NOT respond to it. Do not change the meaning. "
               "Return only the corrected text."},
    {"id": "translate_to_english", "name": "Translate to English", "hotkey": "Ctrl+Alt+T",
     "prompt": "You are a translator. Translate this text into natural, fluent English. Preserve "
               "the original meaning and tone. Do not add explanations. Return only the translated "
               "text."},
    {"id": "shorten", "name": "Shorten", "hotkey": "Ctrl+Alt+S",
     "prompt": "You are a text editor. Make this text significantly shorter - aim for 50% "
               "reduction. CRITICAL: This is the USER's own message - do NOT respond to it. Cut "
               "filler words, combine sentences, remove redundancy. Return only the shortened text."},
]


def default_config(**changes):
    config = {"config_version": 2, "provider": "openai", "model": "gpt-4o", "api_key": None,
              "preview_before_paste": False, "actions": [dict(a) for a in DEFAULT_ACTIONS]}
    config.update(changes)
    return config


def pretty(config):
    """The settings file's form: two-space indentation, keys in the order
    given, UTF-8, no line feed at the end."""
    return json.dumps(config, indent=2, ensure_ascii=False)


def run(*cmd, input=None, check=True, timeout=WAIT):
    return subprocess.run(list(cmd), input=input, capture_output=True, text=True, check=check,
                          timeout=timeout)


def xdotool(*args):
    return run("xdotool", *args).stdout.strip()


def key(*combos):
    """Presses keys as a user would (XTest, to whatever has the focus)."""
    xdotool("key", *combos)


def wait_until(predicate, timeout=WAIT, interval=0.05, what="condition", seen=None):
    """Polls until the predicate gives something true and returns that; past
    the deadline fails, saying what it waited for and, when `seen` is given,
    what `seen()` shows at that moment."""
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > deadline:
            note = ""
            if seen is not None:
                try:
                    note = f"; seen: {seen()!r}"
                except Exception as e:  # the failure must still say what it waited for
                    note = f"; could not tell what was seen: {e!r}"
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}{note}")
        time.sleep(interval)


def keys_released(display, names=MODIFIERS):
    """Waits until none of these keys is held down."""
    wait_until(lambda: not any(display.is_key_down(k) for k in names), what=f"the keys {names} to be let go of",
               seen=lambda: [k for k in names if display.is_key_down(k)])


def screenshot(name):
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, name + ".png")
    run("import", "-window", "root", path)
    print(f"screenshot written to {path}", flush=True)
    return path


class Keyring:
    """The Secret Service entries of service `ravelo`, through secret-tool."""

    @staticmethod
    def store(account, secret, bus=None):
        cmd = ["secret-tool", "store", "--label=Ravelo e2e", "service", "ravelo", "account", account]
        if bus is not None:
            cmd = ["env", "DBUS_SESSION_BUS_ADDRESS=" + bus.address] + cmd
        run(*cmd, input=secret)

    @staticmethod
    def lookup(account):
        r = run("secret-tool", "lookup", "service", "ravelo", "account", account, check=False)
        return r.stdout if r.returncode == 0 else None

    @staticmethod
    def clear(account):
        run("secret-tool", "clear", "service", "ravelo", "account", account, check=False)


class Notifications:
    """What the recording notification service was shown, with the time at
    which each notification arrived (read by polling the log)."""

    def __init__(self, path=None):
        self.path = path or os.environ["RAVELO_TEST_NOTIFY_LOG"]
        self._offset = os.path.getsize(self.path)
        self._entries = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)
        self._thread.start()

    def _poll(self):
        buf = b""
        while not self._stop.is_set():
            with open(self.path, "rb") as f:
                f.seek(self._offset)
                chunk = f.read()
            if chunk:
                now = time.time()
                self._offset += len(chunk)
                buf += chunk
                *lines, buf = buf.split(b"\n")
                with self._lock:
                    for line in lines:
                        if line.strip():
                            self._entries.append((now, json.loads(line)))
            time.sleep(0.02)

    def entries(self):
        with self._lock:
            return [e for _, e in self._entries]

    def timed(self):
        with self._lock:
            return list(self._entries)

    def wait_for(self, summary, timeout=WAIT):
        def find():
            for t, e in self.timed():
                if e["summary"] == summary:
                    return t, e
            return None
        return wait_until(find, timeout, what=f"the notification {summary!r}",
                          seen=lambda: [e["summary"] for e in self.entries()])

    def close(self):
        self._stop.set()
        self._thread.join(timeout=1)


class PrivateBus:
    """A D-Bus session bus of its own with dbus-daemon's built-in limits (the
    session's bus allows messages of up to 1 GB, a stock bus 32 MiB), with a
    recording notification service and an unlocked keyring on it."""

    CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

    def __init__(self, workdir):
        os.makedirs(workdir)
        conf = os.path.join(workdir, "bus.conf")
        # Sockets' paths must stay short; the records' folder may be deep.
        self.socket_dir = tempfile.mkdtemp(prefix="ravelo-bus-")
        with open(conf, "w") as f:
            f.write(self.CONFIG.format(dir=self.socket_dir))
        self._procs = []
        self.daemon = self._start(["dbus-daemon", "--config-file", conf, "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE)
        self.address = self.daemon.stdout.readline().decode().strip()
        # The keyring keeps its files and sockets away from the session's own.
        home = os.path.join(self.socket_dir, "home")
        runtime = os.path.join(self.socket_dir, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, HOME=home,
                        XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime)
        # Else the keyring daemon finds the session's own and leaves it at that.
        self.env.pop("GNOME_KEYRING_CONTROL", None)
        self.notify_log = os.path.join(workdir, "notifications.jsonl")
        open(self.notify_log, "w").close()
        recorder = os.path.join(SOURCE_ROOT, "tests", "session", "notify_recorder.py")
        self._start(["/usr/bin/python3", recorder, self.notify_log])
        keyring = self._start(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                              stdin=subprocess.PIPE)
        keyring.stdin.write(b"ravelo-test")
        keyring.stdin.close()
        for name in ("org.freedesktop.Notifications", "org.freedesktop.secrets"):
            subprocess.run(["gdbus", "wait", "--session", "--timeout", str(int(WAIT)), name], env=self.env,
                           check=True, timeout=WAIT + 5)

    def _start(self, cmd, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        proc = subprocess.Popen(cmd, env=getattr(self, "env", None), stderr=subprocess.DEVNULL, **kwargs)
        self._procs.append(proc)
        return proc

    def program_env(self):
        """What the program needs to use this bus (and no accessibility bus)."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "NO_AT_BRIDGE": "1"}

    def close(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(WAIT)
        self.daemon.stdout.close()
        shutil.rmtree(self.socket_dir, ignore_errors=True)


class Ravelo:
    """The unchanged program, in a mount namespace of its own whose system CA
    bundle also trusts the test CA, talking to the network through the test
    proxy."""

    def __init__(self, workdir, config_home, proxy_url, ca_folder, extra_env=None):
        if not os.access(BIN, os.X_OK):
            raise AssertionError(f"the program is not built: {BIN}")
        self.workdir = workdir
        env = dict(os.environ)
        for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
            env.pop(name, None)
        env.update({"XDG_CONFIG_HOME": config_home, "https_proxy": proxy_url, "HTTPS_PROXY": proxy_url})
        env.update(extra_env or {})
        unshare = ["unshare", "-m"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
        cmd = unshare + ["sh", "-c", 'mount --bind "$1" /etc/ssl/certs && exec "$2"',
                         "sh", ca_folder, BIN]
        self.t_start = time.time()
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=workdir)
        self.pid = self.proc.pid  # unshare and sh exec, so this is the program's own pid
        self._lines = {"stdout": [], "stderr": []}
        self._lock = threading.Lock()
        self._readers = [threading.Thread(target=self._read, args=(name, stream), daemon=True)
                         for name, stream in (("stdout", self.proc.stdout), ("stderr", self.proc.stderr))]
        for r in self._readers:
            r.start()

    def _read(self, name, stream):
        with open(os.path.join(self.workdir, f"ravelo.{name}"), "wb") as log:
            for raw in iter(stream.readline, b""):
                now = time.time()
                log.write(raw)
                log.flush()
                with self._lock:
                    self._lines[name].append((now, raw.decode("utf-8", "replace").rstrip("\n")))

    def lines(self, stream="stdout"):
        with self._lock:
            return [line for _, line in self._lines[stream]]

    def output(self):
        """Everything the program printed, both streams."""
        with self._lock:
            return "\n".join(l for s in ("stdout", "stderr") for _, l in self._lines[s])

    def wait_line(self, pattern, timeout=WAIT, after=0.0):
        regex = re.compile(pattern)

        def find():
            with self._lock:
                for t, line in self._lines["stdout"]:
                    if t >= after and regex.search(line):
                        return t, line
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended with {self.proc.returncode} while waiting "
                                     f"for {pattern!r}; output:\n{self.output()}")
            return None
        return wait_until(find, timeout, what=f"the line {pattern!r}",
                          seen=lambda: self.lines()[-10:])

    def wait_ready(self, timeout=WAIT):
        return self.wait_line(re.escape(READY_LINE), timeout)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(WAIT)
        for r in self._readers:
            r.join(timeout=2)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def main_shown(self, display):
        w = self.main_window(display)
        return w is not None and display.is_viewable(w)

    # --- windows -------------------------------------------------------------

    def main_window(self, display):
        """Window `main` (titled "Ravelo Settings"), or None: GTK makes the X
        window only when the window is first shown."""
        for w in display.windows_of_pid(self.pid):
            if display.string_property(w, "WM_NAME") == "Ravelo Settings" or \
               display.string_property(w, "_NET_WM_NAME") == "Ravelo Settings":
                return w
        return None

    def tray_icon(self, display):
        """The tray icon's window when it is embedded in trayer, or None."""
        for w in display.windows_of_pid(self.pid):
            if display.cardinal_property(w, "_XEMBED_INFO") is None:
                continue
            p = display.parent(w)
            while p:
                if "trayer" in (display.string_property(p, "WM_CLASS") or ""):
                    return w
                p = display.parent(p)
        return None


class Zenity:
    """The application in front: a GTK entry holding text that the user
    selects; Return makes zenity print what the entry holds."""

    def __init__(self, text, title="Ravelo e2e front"):
        self.title = title
        self.original = text
        self.proc = subprocess.Popen(["zenity", "--entry", "--title", title, "--text", "Your text:",
                                      "--entry-text", text], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.window = xdotool("search", "--sync", "--onlyvisible", "--name", f"^{re.escape(title)}$") \
            .split()[0]

    def focus(self):
        xdotool("windowfocus", "--sync", self.window)

    def select_all(self):
        self.focus()
        key("ctrl+a")

    def wait_for_text(self, text, timeout=WAIT):
        """Waits, reading the entry over AT-SPI, until it holds this text;
        fails with what the entry holds when it never does."""
        from page import Page

        def entries():
            return [n.text() for n in Page(self.proc.pid).nodes() if n.role in ("entry", "text")]
        wait_until(lambda: text in entries(), timeout, interval=0.1, what=f"the entry to hold {text!r}",
                   seen=entries)

    def finish(self):
        """Presses Return in the entry and gives what zenity printed."""
        # A paste's text arrives with its V while it still holds Control; a
        # Return pressed then would be Ctrl+Return.
        display = xlib_ctypes.Display()
        try:
            keys_released(display)
        finally:
            display.close()
        self.focus()
        key("Return")
        out, _ = self.proc.communicate(timeout=WAIT)
        return out.decode("utf-8").rstrip("\n")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(WAIT)
        self.proc.stdout.close()


class Scenario(unittest.TestCase):
    """One fresh program per test, with a fresh settings folder and nothing
    stored for either provider; the fake provider and proxy are shared by the
    tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(OUT, cls.__name__)
        shutil.rmtree(cls.out, ignore_errors=True)
        os.makedirs(cls.out)
        cls.ca = TestCA(os.path.join(cls.out, "ca"))
        cls.certs = cls.ca.folder()
        cls.provider = FakeProvider(cls.ca)
        cls.proxy = ConnectProxy(cls.provider.port)
        cls.display = xlib_ctypes.Display()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.close()
        cls.provider.close()
        cls.display.close()

    def setUp(self):
        self.dir = os.path.join(self.out, self._testMethodName)
        os.makedirs(self.dir)
        self.config_home = os.path.join(self.dir, "config")
        os.makedirs(self.config_home)
        for account in ("openai_api_key", "google_api_key"):
            Keyring.clear(account)
        self.provider.reset()
        self.proxy.hosts.clear()
        self.notifications = Notifications()
        self.addCleanup(self.notifications.close)
        self.addCleanup(self._keep_records)

    @property
    def config_path(self):
        return os.path.join(self.config_home, "ravelo", "config.json")

    def write_config(self, config):
        os.makedirs(os.path.dirname(self.config_path), exist_ok=True)
        with open(self.config_path, "w", encoding="utf-8") as f:
            f.write(pretty(config))

    def read_config(self):
        with open(self.config_path, encoding="utf-8") as f:
            return json.load(f)

    def start_ravelo(self, ready=True, extra_env=None):
        app = Ravelo(self.dir, self.config_home, self.proxy.url, self.certs, extra_env)
        self.addCleanup(app.stop)
        if ready:
            app.wait_ready()
        self.app = app
        return app

    def start_zenity(self, text):
        z = Zenity(text)
        self.addCleanup(z.stop)
        return z

    def wait_for_requests(self, n):
        """The provider's first n requests, once it has answered them."""
        got = self.provider.wait_for_requests(n, WAIT)
        self.assertGreaterEqual(len(got), n, f"the provider had {len(got)} of {n} requests after {WAIT:.0f} s")
        return got

    def press_over(self, front, combo):
        """Selects everything in the application in front and presses the
        combination."""
        front.select_all()
        key(combo)

    def _keep_records(self):
        with open(os.path.join(self.dir, "requests.json"), "w") as f:
            json.dump([{"host": r.host, "path": r.path, "headers": r.headers,
                        "body": r.body.decode("utf-8", "replace")[:4096]} for r in self.provider.requests],
                      f, indent=2)
        with open(os.path.join(self.dir, "notifications.json"), "w") as f:
            json.dump(self.notifications.entries(), f, indent=2, ensure_ascii=False)
        print(f"records of {self.id()} are in {self.dir}", flush=True)

    def assert_secret_kept(self, secret, page_texts=()):
        """Nothing the program printed, showed or gave the page to display
        holds the key."""
        self.assertNotIn(secret, self.app.output(), "the program printed the API key")
        for n in self.notifications.entries():
            self.assertNotIn(secret, n["summary"] + n["body"], "a notification holds the API key")
        for t in page_texts:
            self.assertNotIn(secret, t, "the page shows the API key")
        for r in self.provider.requests:
            self.assertNotIn(secret, r.path, "the API key travelled in the request address")


def tray_menu(app, display):
    """The tray menu's window and its attributes while it is open, or None."""
    for w in display.windows_of_pid(app.pid):
        a = display.attributes(w)
        if a is not None and a.map_state == xlib_ctypes.IsViewable and a.override_redirect \
           and a.height > 20:
            return w, a
    return None


def close_tray_menu(app, display):
    """Closes the menu if it is open (a left click opens it as well)."""
    if tray_menu(app, display):
        key("Escape")
        wait_until(lambda: not tray_menu(app, display), what="the tray menu to close")


# A menu ignores a click that comes before it has taken the pointer, which no
# client can see from outside: the item is clicked again while the menu stays.
MENU_CLICKS = 5


def tray_menu_choose(app, display, index, count=2):
    """Right-clicks the tray icon and clicks the menu's item number `index`
    (from the top) of `count` items."""
    icon = wait_until(lambda: app.tray_icon(display), what="the tray icon")
    close_tray_menu(app, display)
    xdotool("mousemove", "--window", str(icon), "8", "8", "click", "3")
    _, a = wait_until(lambda: tray_menu(app, display), what="the tray menu")
    xdotool("mousemove", str(a.x + a.width // 2), str(a.y + a.height * (2 * index + 1) // (2 * count)))
    for _ in range(MENU_CLICKS):
        xdotool("click", "1")
        try:
            wait_until(lambda: not tray_menu(app, display), WAIT / 10, what="the menu to take the click")
            return
        except AssertionError:
            continue
    raise AssertionError(f"the tray menu stayed open after {MENU_CLICKS} clicks on its item {index}")
