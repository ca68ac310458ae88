#!/usr/bin/python3
"""Figures for the whole road of the real program, each against a floor
measured in the same run, in a private desktop session (run through
bench/e2e/run.sh):

  1. hotkey release -> the provider has the request, beyond the 750 ms of
     fixed pauses, for the first press after start-up and for the later
     ones apart, against a bare curl sending the same request through the
     same proxy, one curl after each press;
  2. idle memory after 30 s: distinct physical pages of the program and its
     web processes, against a minimal GTK 3 + WebKitGTK program (hidden
     window, one-line page) that sets WebKit up as the program does and is
     started by the same launcher beside it; per process, private memory
     against mapped files, and the environments' differences;
  3. a 10 MB selection: the program's peak memory during a press (VmHWM
     after it minus VmRSS just before it) as a multiple of the text, for the
     first press after start-up and for later ones apart;
  4. the AI client against a bare libcurl POST at 10 MB (ai_bench's line);
  and the web process's memory over many presses (flat after warm-up?), the
  key look-up against two bare D-Bus round trips (bench_credentials), the
  start-up time and the idle CPU.

Memory is counted as distinct physical pages of the process tree (each frame
once, from /proc/PID/pagemap), so it does not depend on what else runs.

Environment: RAVELO_BIN (the program), RAVELO_BENCH_PRESSES (timed presses,
default 10), RAVELO_BENCH_SOAK_PRESSES (presses in all for the web process's
memory, default 200), RAVELO_BENCH_STARTS (default 3),
RAVELO_BENCH_IDLE_SETTLE / _WINDOW (seconds, default 30 / 30),
RAVELO_BENCH_SIZES (MB, default "10"), RAVELO_BENCH_LARGE_PRESSES (presses
per size, the first after start-up included, default 4), RAVELO_BENCH_PARTS
(any of "startup,press,idle,large,tools", default all: a partial run measures
only those)."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e"))

import ravelo_e2e as e2e  # noqa: E402
import xlib_ctypes  # noqa: E402
from fake_provider import ConnectProxy, FakeProvider, TestCA, openai_answer  # noqa: E402

COPY_PAUSES = 0.200 + 0.150 + 0.050 + 0.050 + 0.300
PASTE_PAUSES = 0.200 + 0.050 + 0.050
KEY = "sk-bench-0123456789abcdef"
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_MIB = os.sysconf("SC_PAGE_SIZE") / 1048576
MIB = 1048576


def env_int(name, default):
    return int(os.environ.get(name, default))


# --- processes -----------------------------------------------------------------

def process_tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, stack = [], [pid]
    while stack:
        p = stack.pop()
        out.append(p)
        stack.extend(children.get(p, []))
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except (OSError, IndexError, ValueError):
        return 0.0


ROLES = (("UI process", None), ("web process", "WebKitWebProces"), ("network process", "WebKitNetworkP"))


def role(pid, root):
    if pid == root:
        return "UI process"
    name = comm(pid)
    return next((r for r, prefix in ROLES if prefix and name.startswith(prefix)), name)


def environ(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            items = f.read().split(b"\0")
    except OSError:
        return {}
    return dict(i.decode(errors="replace").split("=", 1) for i in items if b"=" in i)


class Tools:
    """The C programs of the benchmark, compiled here: the page counter and
    the floor for idle memory (also as one whose page sends one message)."""

    def __init__(self, root):
        self.pages = os.path.join(root, "distinct_pages")
        self.floor = os.path.join(root, "minimal_webkit")
        cc = os.environ.get("CC", "cc")
        subprocess.run([cc, "-O2", "-o", self.pages, os.path.join(HERE, "distinct_pages.c")], check=True)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1", "x11"],
                               capture_output=True, text=True, check=True).stdout.split()
        subprocess.run([cc, "-O2", "-o", self.floor, os.path.join(HERE, "minimal_webkit.c"), *flags], check=True)
        self.floor_message = os.path.join(root, "minimal_webkit_message")
        subprocess.run([cc, "-O2", "-DANSWER_ONE_MESSAGE", "-o", self.floor_message,
                        os.path.join(HERE, "minimal_webkit.c"), *flags], check=True)

    def distinct_pages(self, pids):
        """MiB of distinct frames: {pid: own} and the total of all."""
        out = subprocess.run([self.pages, *map(str, pids)], capture_output=True, text=True, check=True).stdout
        per, total = {}, 0.0
        for line in out.splitlines():
            name, count = line.split()
            if name == "total":
                total = int(count) * PAGE_MIB
            else:
                per[int(name)] = int(count) * PAGE_MIB
        return per, total

    def tree_pages(self, pid):
        procs = process_tree(pid)
        per, total = self.distinct_pages(procs)
        return {(p, comm(p)): mib for p, mib in per.items()}, total

    def tree_detail(self, pid):
        """The process tree's distinct pages by role: {role: {"pid", "total",
        "anon", "file", "shmem", "maps": {(kind, path): MiB}}}, and the whole tree's
        {"total", "anon", "file", "shmem"} (MiB)."""
        procs = process_tree(pid)
        out = subprocess.run([self.pages, "-d", *map(str, procs)], capture_output=True, text=True,
                             check=True).stdout
        roles, tree, current = {}, {}, None
        for line in out.splitlines():
            if not line.startswith("- "):
                name, count = line.split()
                if name == "total":
                    current = tree
                else:
                    r = role(int(name), pid)
                    r = next(f"{r} {n}" for n in range(1, 100) if f"{r} {n}" not in roles) if r in roles else r
                    current = roles[r] = {"pid": int(name), "maps": {}}
                current["total"] = int(count) * PAGE_MIB
            elif line.startswith("- map "):
                _, _, kind, count, path = line.split(" ", 4)
                current["maps"][(kind, path)] = int(count) * PAGE_MIB
            else:
                _, kind, count = line.split()
                current[kind] = int(count) * PAGE_MIB
        return roles, tree


# --- the bench -----------------------------------------------------------------

class Bench:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ravelo-bench-")
        self.tools = Tools(self.root)
        self.ca = TestCA(os.path.join(self.root, "ca"))
        # The bare curl reads the bundle, as curl does by default; the program
        # looks issuers up in the hashed folder, so it gets a folder to mount.
        self.bundle = self.ca.bundle()
        self.certs = self.ca.folder()
        self.provider = FakeProvider(self.ca)
        self.proxy = ConnectProxy(self.provider.port)
        self.display = xlib_ctypes.Display()
        self.runs = 0
        e2e.Keyring.store("openai_api_key", KEY)

    def start(self, config=None):
        self.runs += 1
        work = os.path.join(self.root, f"run{self.runs}")
        home = os.path.join(work, "config")
        os.makedirs(home)
        if config is not None:
            os.makedirs(os.path.join(home, "ravelo"))
            with open(os.path.join(home, "ravelo", "config.json"), "w") as f:
                f.write(e2e.pretty(config))
        return e2e.Ravelo(work, home, self.proxy.url, self.certs)

    def start_floor(self, binary):
        """A floor program started exactly as the program is: the same
        launcher (mount namespace, trusted certificates, proxy, fresh
        configuration folder, working folder, pipes), only another binary."""
        program = e2e.BIN
        e2e.BIN = binary
        try:
            return self.start()
        finally:
            e2e.BIN = program

    def close(self):
        self.proxy.close()
        self.provider.close()
        shutil.rmtree(self.root, ignore_errors=True)


def startup(bench, runs):
    figures = []
    for _ in range(runs):
        app = bench.start()
        try:
            t_tray = e2e.wait_until(lambda: app.tray_icon(bench.display) and time.time(), 20,
                                    interval=0.005, what="the tray icon")
            t_keys, _ = app.wait_ready()
            figures.append(max(t_keys, t_tray) - app.t_start)
            time.sleep(1.5)  # let the page finish loading before the next start
        finally:
            app.stop()
    return figures


def find_events(events, *wanted):
    """The times (server ms) of the wanted (kind, key) events, each searched
    after the previous one."""
    out, i = [], 0
    for kind, name in wanted:
        while i < len(events) and not (events[i][0] == kind and _same_key(events[i][1], name)):
            i += 1
        if i == len(events):
            return None
        out.append(events[i][2])
        i += 1
    return out


def _same_key(seen, wanted):
    # Either Control key serves the copy and the paste.
    return seen == wanted or (wanted == "Control" and seen.startswith("Control"))


ROAD = (("release", "p"), ("press", "c"), ("release", "Control"),  # hotkey key up, copy
        ("press", "v"), ("release", "v"), ("release", "Control"))  # paste


def one_press(bench, rec, select, timeout=60):
    """Presses Ctrl+Alt+P over the selection and gives the figures of that
    press (seconds) and the request, or raises when the road did not
    complete."""
    n0 = len(bench.provider.requests)
    select()
    time.sleep(0.15)
    rec.clear()
    e2e.key("ctrl+alt+p")
    reqs = bench.provider.wait_for_requests(n0 + 1, timeout)
    if len(reqs) <= n0:
        raise RuntimeError(f"no request reached the provider within {timeout} s")
    req = reqs[n0]
    times = e2e.wait_until(lambda: find_events(rec.snapshot(), *ROAD), timeout, interval=0.01,
                           what="the paste keys")
    release, c_press, copy_up, _, _, paste_up = [rec.to_wall(t) for t in times]
    connect = next((t for t in bench.proxy.connect_times if t >= copy_up), req.t_head)
    return {
        "release_to_request": req.t_body - release - COPY_PAUSES,
        "release_to_copy": c_press - release - (0.200 + 0.150 + 0.050),
        "copy_to_connect": connect - copy_up - 0.300,
        "connect_to_request": req.t_body - connect,
        "answer_to_last_key": paste_up - req.t_answer - PASTE_PAUSES,
        "request_bytes": len(req.body),
    }, req


def bare_curl(bench, req):
    """A bare curl sending the same request (headers and body) through the
    same proxy, trusting the same CA bundle: seconds from its start until the
    provider has the whole request."""
    body = os.path.join(bench.root, "curl-body.json")
    with open(body, "wb") as f:
        f.write(req.body)
    n0 = len(bench.provider.requests)
    headers = []
    for name in ("content-type", "authorization", "x-goog-api-key", "accept"):
        if name in req.headers:
            headers += ["-H", f"{name}: {req.headers[name]}"]
    cmd = ["curl", "-sS", "-o", "/dev/null", "--cacert", bench.bundle, "-H", "Expect:", *headers,
           "--data-binary", "@" + body, f"https://{req.host or 'api.openai.com'}{req.path}"]
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "all_proxy", "no_proxy")}
    env["https_proxy"] = bench.proxy.url
    t0 = time.time()
    r = subprocess.run(cmd, env=env, capture_output=True)
    reqs = bench.provider.wait_for_requests(n0 + 1, 10)
    if r.returncode != 0 or len(reqs) <= n0:
        raise RuntimeError(f"the bare curl failed: {r.stderr.decode(errors='replace').strip()}")
    connect = next((t for t in bench.proxy.connect_times if t >= t0), reqs[n0].t_head)
    return reqs[n0].t_body - t0, connect - t0, reqs[n0].t_body - connect


def presses(bench, timed, total, every):
    """`total` presses over a short text in one program; the first `timed`
    each followed by a bare curl of the same request. The web process's and
    the program's distinct pages before the first press and at each
    checkpoint."""
    bench.provider.default = lambda req: openai_answer("A short, polished answer.")
    app = bench.start()
    rec = xlib_ctypes.KeyRecorder()
    front = None
    road, floor, memory = [], [], []
    try:
        app.wait_ready()
        time.sleep(3.0)
        front = e2e.Zenity("a short text to polish")

        def sample(n):
            per, total_mib = bench.tools.tree_pages(app.pid)
            web = sum(mib for (p, name), mib in per.items() if name.startswith("WebKitWebProces"))
            memory.append((n, web, per.get((app.pid, comm(app.pid)), 0.0), total_mib))

        sample(0)
        for n in range(1, total + 1):
            figures, req = one_press(bench, rec, front.select_all)
            if n <= timed:
                road.append(figures)
                floor.append(bare_curl(bench, req))
            if n in every or n == total:
                sample(n)
        return road, floor, memory
    finally:
        rec.close()
        if front:
            front.stop()
        app.stop()


def idle(bench, settle, window):
    """The program beside three floor programs: one set up and started as
    the program is, the same whose page sends one message that it answers,
    and one with WebKit's defaults started straight from here (as a bare
    program would be). Distinct pages of each process tree after
    `settle` seconds, per process and kind, their environments, then the
    program's CPU time over `window` seconds."""
    bare = subprocess.Popen([bench.tools.floor, "--defaults"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    floor = bench.start_floor(bench.tools.floor)
    message = bench.start_floor(bench.tools.floor_message)
    app = bench.start()
    try:
        t0 = time.time()
        bare_setup = bare.stdout.readline().strip()
        if bare.stdout.readline().strip() != "ready":
            raise RuntimeError("the floor program with WebKit's defaults did not load its page")
        floor.wait_line("^ready$", 60)
        message.wait_line("^ready$", 60)
        message.wait_line("^answered$", 60)
        app.wait_ready()
        time.sleep(max(0.0, settle - (time.time() - t0)))
        seen = {"program": bench.tools.tree_detail(app.pid), "floor": bench.tools.tree_detail(floor.pid),
                "bare": bench.tools.tree_detail(bare.pid), "message": bench.tools.tree_detail(message.pid)}
        envs = {name: {r: environ(d["pid"]) for r, d in seen[name][0].items()} for name in seen}
        session = sorted({comm(int(e)) for e in os.listdir("/proc") if e.isdigit()
                          and comm(int(e)).startswith("at-spi")})
        setups = {"floor": next((l for l in floor.lines() if l.startswith("floor: ")), "?"), "bare": bare_setup}
        floor.stop()
        message.stop()
        bare.terminate()
        bare.wait(5)
        procs = process_tree(app.pid)
        cpu0 = {p: cpu_seconds(p) for p in procs}
        t1 = time.time()
        time.sleep(window)
        elapsed = time.time() - t1
        cpu = sum(cpu_seconds(p) - cpu0.get(p, 0.0) for p in process_tree(app.pid))
        return seen, envs, setups, session, cpu, elapsed
    finally:
        floor.stop()
        message.stop()
        if bare.poll() is None:
            bare.kill()
            bare.wait()
        app.stop()


def wait_quiet(pids, timeout=60):
    """Until the processes have used no CPU for a second (the press's last
    work, such as handing the pasted text over, is done)."""
    def quiet():
        before = sum(cpu_seconds(p) for p in pids)
        time.sleep(1.0)
        return sum(cpu_seconds(p) for p in pids) == before
    e2e.wait_until(quiet, timeout, interval=0.0, what="the program to go quiet")


def reset_peak(pid):
    """The resident size now, in KiB; the kernel's high-water mark (VmHWM)
    starts again from it."""
    rss = status_kib(pid, "VmRSS")
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    return rss


def large(bench, megabytes, count):
    """`count` presses over a selection of `megabytes` MB in one program, the
    first right after start-up. For each, the program's and its web process's
    VmHWM after the press minus their VmRSS just before it."""
    line = "The quick brown fox jumps over the lazy dog, again and again and again. 0123456789\n"
    text = (line * (megabytes * MIB // len(line) + 1))[: megabytes * MIB]
    answer = text.upper()
    bench.provider.default = lambda req: openai_answer(answer)
    path = os.path.join(bench.root, f"selection-{megabytes}mb.txt")
    with open(path, "w") as f:
        f.write(text)
    app = bench.start()
    rec = xlib_ctypes.KeyRecorder()
    front = None
    out = []
    try:
        app.wait_ready()
        time.sleep(3.0)
        title = f"bench-{megabytes}mb"
        front = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "front_app.py"), path, title],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        wid = e2e.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{title}$").split()[0]
        pasted = []
        threading.Thread(target=lambda: pasted.extend(json.loads(l) for l in front.stdout), daemon=True).start()
        for n in range(count):
            tree = process_tree(app.pid)
            webs = [p for p in tree if comm(p).startswith("WebKitWebProces")]
            wait_quiet(tree)
            seen = len(pasted)
            web_before = {p: reset_peak(p) for p in webs}
            rss_before = reset_peak(app.pid)
            t0 = time.time()
            figures, _ = one_press(bench, rec, lambda: e2e.xdotool("windowfocus", "--sync", wid), timeout=120)
            got = e2e.wait_until(lambda: len(pasted) > seen and pasted[seen], 120,
                                 what="the paste to reach the application")
            wait_quiet(process_tree(app.pid))
            figures["whole_press"] = got["pasted_at"] - t0
            figures["pasted_ok"] = got["length"] == len(answer)
            figures["text_bytes"] = len(text)
            figures["rss_before_kib"] = rss_before
            figures["peak_above_kib"] = status_kib(app.pid, "VmHWM") - rss_before
            figures["after_above_kib"] = status_kib(app.pid, "VmRSS") - rss_before
            figures["web_peak_above_kib"] = max((status_kib(p, "VmHWM") - r for p, r in web_before.items()),
                                                default=0)
            out.append(figures)
        return out
    finally:
        rec.close()
        if front and front.poll() is None:
            front.kill()
            front.wait()
        app.stop()


def tool_line(name, *args):
    """The output of a sibling benchmark program next to the program, or
    None when it is not built."""
    path = os.path.join(os.path.dirname(e2e.BIN), name)
    if not os.access(path, os.X_OK):
        return None
    r = subprocess.run([path, *args], capture_output=True, text=True, timeout=300)
    return r.stdout if r.returncode == 0 else None


def ms(x):
    return f"{x * 1000:.1f}"


def summary(values):
    return f"median {ms(statistics.median(values))} ms (min {ms(min(values))}, max {ms(max(values))})"


def main():
    if not os.access(e2e.BIN, os.X_OK):
        sys.exit(f"the program is not built: {e2e.BIN}")
    parts = set(os.environ.get("RAVELO_BENCH_PARTS", "startup,press,idle,large,tools").split(","))
    bench = Bench()
    rows = []
    try:
        print(f"program: {e2e.BIN}", flush=True)
        if "startup" in parts:
            starts = startup(bench, env_int("RAVELO_BENCH_STARTS", 3))
            print(f"\n== start-up, process start -> hotkeys registered and tray icon embedded: {summary(starts)}",
                  flush=True)
        if "press" in parts:
            press_rows(bench, rows)
        if "idle" in parts:
            idle_rows(bench, rows)
        if "large" in parts:
            large_rows(bench, rows)
        if "tools" in parts:
            tool_rows(rows)
    finally:
        bench.close()

    print("\n== table for the README")
    print("| figure | measured | floor, same run | ratio | goal |")
    print("|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


def press_rows(bench, rows):
    timed = env_int("RAVELO_BENCH_PRESSES", 10)
    total = max(timed, env_int("RAVELO_BENCH_SOAK_PRESSES", 200))
    every = {n for n in (10, 50, 100, 200, 300, 500, 1000) if n <= total}
    road, floor, memory = presses(bench, timed, total, every)
    # Every bare curl is a process of its own, each one's first request: their
    # median is the floor for the program's first press and its later ones.
    bare = statistics.median(f[0] for f in floor)
    first, later = road[0], road[1:]
    print(f"\n== one press, short text ({len(road)} presses in one program: the first after start-up, "
          f"then {len(later)} more; a bare curl, a new process each time, after each)")
    print("  the figure: hotkey release -> the provider has the whole request, less the 750 ms of fixed "
          "pauses; the bare curl: its start -> the provider has the same request")
    parts = (("release_to_request", "release -> request, beyond 750 ms of pauses"),
             ("release_to_copy", "  of which release -> Ctrl+C"),
             ("copy_to_connect", "           copy done -> CONNECT"),
             ("connect_to_request", "           CONNECT -> request"))
    print(f"  first press after start-up:")
    for k, label in parts:
        print(f"    {label + ':':<46} {ms(first[k])} ms")
    print(f"    {'bare curl right after it:':<46} {ms(floor[0][0])} ms")
    if later:
        print(f"  later presses ({len(later)}):")
        for k, label in parts:
            print(f"    {label + ':':<46} {summary([p[k] for p in later])}")
    print(f"  bare curl, start -> request (same proxy, {len(floor)} runs):", summary([f[0] for f in floor]))
    print("    of which start -> CONNECT:                ", summary([f[1] for f in floor]))
    print("             CONNECT -> request:              ", summary([f[2] for f in floor]))
    print("  answer -> last paste key, beyond 300 ms:    ", summary([p["answer_to_last_key"] for p in road]))
    print(f"  first press: {first['release_to_request'] / bare:.2f} x the bare curl's median", flush=True)
    rows.append(("Key release -> provider has the request, beyond the 750 ms of pauses: first press after "
                 "start-up", f"{ms(first['release_to_request'])} ms",
                 f"bare curl through the same proxy, median of {len(floor)}: {ms(bare)} ms",
                 f"{first['release_to_request'] / bare:.2f} ×", "≤ 0.5 ×"))
    if later:
        ours = statistics.median(p["release_to_request"] for p in later)
        print(f"  later presses: median {ours / bare:.2f} x the bare curl's median", flush=True)
        rows.append((f"Key release -> provider has the request, beyond the 750 ms of pauses: later presses "
                     f"(median of {len(later)})", f"{ms(ours)} ms",
                     f"bare curl through the same proxy, median of {len(floor)}: {ms(bare)} ms",
                     f"{ours / bare:.2f} ×", "≤ 0.5 ×"))

    print(f"\n== memory over {total} presses (distinct pages, MiB)")
    print("  presses  web process  program  whole tree")
    for n, web, prog, tree in memory:
        print(f"  {n:7d}  {web:11.1f}  {prog:7.1f}  {tree:10.1f}")
    warm = next((m for m in memory if m[0] >= min(100, total // 2) and m[0] > 0), memory[-1])
    last = memory[-1]
    if last[0] > warm[0]:
        growth = (last[1] - warm[1]) * 1024 / (last[0] - warm[0])
        print(f"  web process after warm-up (press {warm[0]} -> {last[0]}): {growth:+.1f} KiB per press")
        rows.append((f"Web process over {total} presses (after press {warm[0]})",
                     f"{growth:+.1f} KiB per press", f"{warm[1]:.1f} MiB at press {warm[0]}",
                     f"{last[1] / warm[1]:.3f} ×", "flat"))
    sys.stdout.flush()


KINDS = ("anon", "file", "shmem")
# Differ between any two runs of one program (fresh folders, the launcher's
# own bookkeeping), so they are not told as differences.
RUN_VARIABLES = ("XDG_CONFIG_HOME", "PWD", "_")


def env_differences(ours, theirs):
    out = []
    for name in sorted(set(ours) | set(theirs)):
        if name in RUN_VARIABLES or ours.get(name) == theirs.get(name):
            continue
        out.append(f"{name}: program {ours.get(name, '(unset)')!r}, floor {theirs.get(name, '(unset)')!r}")
    return out


def maps_library(detail, part):
    return any(part in path for d in detail[0].values() for _, path in d["maps"])


def role_names(*trees):
    """The roles seen, the usual three first."""
    seen = [r for tree in trees for r in tree]
    return [r for r, _ in ROLES] + sorted(set(seen) - {r for r, _ in ROLES})


def idle_rows(bench, rows):
    settle = env_int("RAVELO_BENCH_IDLE_SETTLE", 30)
    window = env_int("RAVELO_BENCH_IDLE_WINDOW", 30)
    seen, envs, setups, session, cpu, elapsed = idle(bench, settle, window)
    (mine, mine_tree), (theirs, theirs_tree), (bare, bare_tree) = seen["program"], seen["floor"], seen["bare"]
    ratio = mine_tree["total"] / theirs_tree["total"]
    print(f"\n== idle after {settle} s: distinct physical pages of each process tree (MiB; anon = private "
          f"memory, file = mapped files, shmem = shared memory)")
    print("  the floor: minimal_webkit, a hidden window with a one-line page, started by the same launcher "
          "in the same session")
    print(f"    {setups['floor']}")
    print("  the program's window host sets the same (environment, WebKitSettings, cache model, its scheme and "
          "message handler); process model and sandbox are WebKit's defaults in both")
    differences = [(r, line) for r in role_names(mine, theirs) if r in envs["program"] and r in envs["floor"]
                   for line in env_differences(envs["program"].get(r, {}), envs["floor"].get(r, {}))]
    print("  environment of each process, program against floor (besides each run's fresh "
          f"{', '.join(RUN_VARIABLES[:2])}): {'none differs' if not differences else ''}")
    for r, line in differences:
        print(f"    {r}: {line}")
    print(f"  accessibility: AT-SPI processes in the session: {', '.join(session) or 'none'}; "
          f"GTK's AT-SPI bridge (libatk-bridge) mapped by the program: "
          f"{'yes' if maps_library(seen['program'], 'libatk-bridge') else 'no'}, by the floor: "
          f"{'yes' if maps_library(seen['floor'], 'libatk-bridge') else 'no'}")
    print(f"  {'':<22}{'program':>9}{'floor':>9}{'extra':>9}" + "".join(f"{'+' + k:>9}" for k in KINDS))
    for r in role_names(mine, theirs):
        m, t = mine.get(r, {}), theirs.get(r, {})
        print(f"  {r:<22}{m.get('total', 0):9.1f}{t.get('total', 0):9.1f}"
              f"{m.get('total', 0) - t.get('total', 0):+9.1f}"
              + "".join(f"{m.get(k, 0) - t.get(k, 0):+9.1f}" for k in KINDS))
    print(f"  {'tree, shared once':<22}{mine_tree['total']:9.1f}{theirs_tree['total']:9.1f}"
          f"{mine_tree['total'] - theirs_tree['total']:+9.1f}"
          + "".join(f"{mine_tree[k] - theirs_tree[k]:+9.1f}" for k in KINDS))
    large = [(label, tree.get("file_in_large_folios", 0), tree["file"])
             for label, tree in (("program", mine_tree), ("floor", theirs_tree))]
    print("  file pages in large folios (fault-around maps a cached folio whole, so these follow how the page "
          "cache came to hold the libraries, a state of the machine both share in one run): "
          + ", ".join(f"{label} {big:.1f} of {file:.1f} MiB" for label, big, file in large))
    for kind, what in (("file", "mapped files"), ("anon", "private memory, by mapping,")):
        print(f"  {what} that differ most, per process (program - floor, MiB):")
        for r in role_names(mine, theirs):
            m, t = mine.get(r, {"maps": {}})["maps"], theirs.get(r, {"maps": {}})["maps"]
            paths = {p for k, p in set(m) | set(t) if k == kind}
            diff = sorted(((m.get((kind, p), 0) - t.get((kind, p), 0), p) for p in paths),
                          key=lambda d: -abs(d[0]))
            shown = [f"{d:+.1f} {os.path.basename(p)}" for d, p in diff[:8] if abs(d) >= 0.3]
            print(f"    {r}: " + ("; ".join(shown) or "none over 0.3 MiB"))
    print(f"  program tree {mine_tree['total']:.1f} MiB, floor tree {theirs_tree['total']:.1f} MiB: {ratio:.3f} x")
    msg, msg_tree = seen["message"]
    print(f"  what using the page's bridge once costs: the floor whose page sends one message that it answers: "
          f"{msg_tree['total']:.1f} MiB ("
          + ", ".join(f"{r} {msg[r]['total'] - theirs[r]['total']:+.1f}" for r in role_names(msg, theirs)
                      if r in msg and r in theirs)
          + f" over the floor); the program against it: {mine_tree['total'] / msg_tree['total']:.3f} x")
    print(f"  for comparison, the floor with WebKit's defaults started straight from the bench (as it was "
          f"measured before): {bare_tree['total']:.1f} MiB ("
          + ", ".join(f"{r} {bare[r]['total']:.1f}" for r in role_names(bare) if r in bare)
          + f"), {mine_tree['total'] / bare_tree['total']:.3f} x")
    print(f"  program CPU time {cpu:.2f} s over {elapsed:.0f} s = {100 * cpu / elapsed:.2f} %", flush=True)
    rows.append((f"Idle memory after {settle} s: distinct physical pages, program and web processes",
                 f"{mine_tree['total']:.1f} MiB",
                 f"minimal GTK 3 + WebKitGTK 4.1 program set up and started as the program: "
                 f"{theirs_tree['total']:.1f} MiB", f"{ratio:.3f} ×", "≤ 1.10 ×"))


def large_rows(bench, rows):
    sizes = [int(s) for s in os.environ.get("RAVELO_BENCH_SIZES", "10").split(",") if s]
    count = max(1, env_int("RAVELO_BENCH_LARGE_PRESSES", 4))
    for mb in sizes:
        try:
            presses_seen = large(bench, mb, count)
        except (RuntimeError, AssertionError) as e:
            print(f"\n== {mb} MB selection: the road did not complete: {e}", flush=True)
            rows.append((f"{mb} MB selection", "did not complete", "–", "–", "≤ 3 × the text"))
            continue
        text_bytes = presses_seen[0]["text_bytes"]
        print(f"\n== {mb} MB selection through the whole road, {len(presses_seen)} presses in one program "
              f"(the first right after start-up)")
        print("  peak = the program's VmHWM (the kernel's high-water mark of its resident set, restarted by "
              "writing 5 to /proc/PID/clear_refs just before the press) read once the press is done, minus "
              "its VmRSS read just before the press; the same for the web process")
        first_before = presses_seen[0]["rss_before_kib"]
        for n, f in enumerate(presses_seen):
            label = "first press after start-up" if n == 0 else f"later press {n}"
            print(f"  {label}: release -> request, beyond the pauses: {ms(f['release_to_request'])} ms; "
                  f"answer -> last paste key: {ms(f['answer_to_last_key'])} ms; "
                  f"whole press {f['whole_press']:.2f} s ({'pasted whole' if f['pasted_ok'] else 'NOT pasted whole'})")
            print(f"    RSS before {f['rss_before_kib'] / 1024:.1f} MiB; peak +{f['peak_above_kib'] / 1024:.1f} MiB "
                  f"= {f['peak_above_kib'] * 1024 / text_bytes:.2f} x the text; after the press "
                  f"{f['after_above_kib'] / 1024:+.1f} MiB; web process peak "
                  f"{f['web_peak_above_kib'] / 1024:+.1f} MiB", flush=True)
            if n:
                above_first = f["rss_before_kib"] + f["peak_above_kib"] - first_before
                print(f"    its peak above the RSS before the first press: +{above_first / 1024:.1f} MiB = "
                      f"{above_first * 1024 / text_bytes:.2f} x the text")
        first, later = presses_seen[0], presses_seen[1:]
        first_times = first["peak_above_kib"] * 1024 / text_bytes
        rows.append((f"{mb} MB selection: the program's peak memory during the first press after start-up "
                     f"(VmHWM minus VmRSS before the press)", f"+{first['peak_above_kib'] / 1024:.1f} MiB",
                     f"the text: {text_bytes / MIB:.0f} MiB", f"{first_times:.2f} ×", "≤ 3 ×"))
        if later:
            peaks = [f["peak_above_kib"] for f in later]
            rows.append((f"{mb} MB selection: the same, later presses ({len(later)})",
                         f"+{min(peaks) / 1024:.1f} to +{max(peaks) / 1024:.1f} MiB",
                         f"the text: {text_bytes / MIB:.0f} MiB",
                         f"{min(peaks) * 1024 / text_bytes:.2f}–{max(peaks) * 1024 / text_bytes:.2f} ×", "≤ 3 ×"))


def tool_rows(rows):
    out = tool_line("ai_bench", "10MB")
    print("\n== AI client against a bare libcurl POST (ai_bench 10MB)")
    if out is None:
        print("  ai_bench is not built or failed")
    else:
        for line in out.splitlines():
            print("  " + line)
        row = next((l.split() for l in out.splitlines() if l.startswith("10 MB")), None)
        if row and len(row) >= 6:
            rows.append(("AI client against a bare libcurl POST at 10 MB", f"{row[3]} ms",
                         f"bare libcurl POST: {row[4]} ms", f"{row[5]} ×", "≤ 1.2 ×"))
    out = tool_line("bench_credentials")
    if out is not None:
        print(f"\n== the press's key look-up: {out.strip()}")


if __name__ == "__main__":
    main()
