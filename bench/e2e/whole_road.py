#!/usr/bin/python3
"""Figures for the whole road of the real program, in a private desktop
session (run through bench/e2e/run.sh):

  - pipeline overhead beyond the fixed pauses: hotkey release -> the provider
    has the request (minus 200+150+50+50+300 ms), and the provider's answer ->
    the last paste key (minus 200+50+50 ms); key events come from an XRecord
    recorder, request and answer times from the fake provider;
  - start-up: process start -> hotkeys registered and tray icon embedded;
  - idle: proportional set size of the program and its web-view processes
    after 30 s, and their CPU time over the following 60 s;
  - 1 MB and 10 MB selections through capture, request and paste: time and
    peak memory (the application in front is front_app.py, which copies at
    once; zenity's text view needs seconds for 10 MB).

Environment: RAVELO_BIN (the program), RAVELO_BENCH_PRESSES (default 10),
RAVELO_BENCH_STARTS (default 5), RAVELO_BENCH_IDLE_SETTLE / _WINDOW (seconds,
default 30 / 60), RAVELO_BENCH_SIZES (MB, default "1,10")."""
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


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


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


# --- the bench -----------------------------------------------------------------

class Bench:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ravelo-bench-")
        self.ca = TestCA(os.path.join(self.root, "ca"))
        self.bundle = self.ca.bundle()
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
        return e2e.Ravelo(work, home, self.proxy.url, self.bundle)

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
            t_first_key, _ = app.wait_line(r"^DEBUG: Registered ")
            figures.append((t_first_key - app.t_start, t_keys - app.t_start, t_tray - app.t_start,
                            max(t_keys, t_tray) - app.t_start))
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
    press (seconds), or raises when the road did not complete."""
    n0 = len(bench.provider.requests)
    select()
    time.sleep(0.15)
    rec.clear()
    e2e.key("ctrl+alt+p")
    reqs = bench.provider.wait_for_requests(n0 + 1, timeout)
    if len(reqs) <= n0:
        raise RuntimeError(f"no request reached the provider within {timeout} s")
    req = reqs[n0]
    times = e2e.wait_until(lambda: find_events(rec.snapshot(), *ROAD), timeout, interval=0.02,
                           what="the paste keys")
    release, c_press, copy_up, v_press, _, paste_up = [rec.to_wall(t) for t in times]
    connect = next((t for t in bench.proxy.connect_times if t >= copy_up), req.t_head)
    return {
        "copy_to_connect": connect - copy_up - 0.300,
        "connect_to_request": req.t_body - connect,
        "release_to_request": req.t_body - release - COPY_PAUSES,
        "release_to_copy": c_press - release - (0.200 + 0.150 + 0.050),
        "copy_to_request": req.t_body - copy_up - 0.300,
        "answer_to_last_key": paste_up - req.t_answer - PASTE_PAUSES,
        "request_bytes": len(req.body),
    }


def connection_floor(bench, runs=5):
    """What a fresh HTTPS connection through the test proxy costs by itself
    (curl, same proxy, same server, same CA bundle): part of every figure
    that ends at the provider."""
    out = []
    for _ in range(runs):
        r = subprocess.run(
            ["unshare", "-m", "sh", "-c", 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"',
             "sh", bench.bundle, "curl", "-sS", "-o", "/dev/null", "-w", "%{time_pretransfer}",
             "-d", "{}", "https://api.openai.com/v1/chat/completions"],
            env={**os.environ, "https_proxy": bench.proxy.url}, capture_output=True, text=True)
        if r.returncode == 0:
            out.append(float(r.stdout))
    bench.provider.reset()
    return out


def pipeline(bench, presses):
    bench.provider.default = lambda req: openai_answer("A short, polished answer.")
    app = bench.start()
    rec = xlib_ctypes.KeyRecorder()
    front = None
    try:
        app.wait_ready()
        time.sleep(2.0)
        front = e2e.Zenity("a short text to polish")
        return [one_press(bench, rec, front.select_all) for _ in range(presses)]
    finally:
        rec.close()
        if front:
            front.stop()
        app.stop()


def idle(bench, settle, window):
    app = bench.start()
    try:
        app.wait_ready()
        time.sleep(settle)
        procs = process_tree(app.pid)
        pss = {(p, comm(p)): pss_kib(p) for p in procs}
        cpu0 = {p: cpu_seconds(p) for p in procs}
        t0 = time.time()
        time.sleep(window)
        elapsed = time.time() - t0
        procs_end = process_tree(app.pid)
        cpu = sum(cpu_seconds(p) - cpu0.get(p, 0.0) for p in procs_end)
        pss_end = sum(pss_kib(p) for p in procs_end)
        return pss, pss_end, cpu, elapsed
    finally:
        app.stop()


def large(bench, megabytes):
    line = "The quick brown fox jumps over the lazy dog, again and again and again. 0123456789\n"
    text = (line * (megabytes * 1024 * 1024 // len(line) + 1))[: megabytes * 1024 * 1024]
    answer = text.upper()
    bench.provider.default = lambda req: openai_answer(answer)
    path = os.path.join(bench.root, f"selection-{megabytes}mb.txt")
    with open(path, "w") as f:
        f.write(text)
    app = bench.start()
    rec = xlib_ctypes.KeyRecorder()
    front = None
    try:
        app.wait_ready()
        time.sleep(2.0)
        hwm_before = status_kib(app.pid, "VmHWM")
        title = f"bench-{megabytes}mb"
        front = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "front_app.py"), path, title],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        wid = e2e.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{title}$").split()[0]
        pasted = []
        threading.Thread(target=lambda: pasted.extend(json.loads(l) for l in front.stdout), daemon=True).start()

        t0 = time.time()
        figures = one_press(bench, rec, lambda: e2e.xdotool("windowfocus", "--sync", wid), timeout=120)
        got = e2e.wait_until(lambda: pasted and pasted[0], 120, what="the paste to reach the application")
        figures["whole_press"] = got["pasted_at"] - t0
        figures["paste_read"] = got["pasted_at"] - got["key_at"]
        figures["pasted_ok"] = got["length"] == len(answer)
        figures["hwm_before_kib"] = hwm_before
        figures["hwm_after_kib"] = status_kib(app.pid, "VmHWM")
        return figures
    finally:
        rec.close()
        if front and front.poll() is None:
            front.kill()
            front.wait()
        app.stop()


def ms(x):
    return f"{x * 1000:.1f}"


def summary(values):
    return f"median {ms(statistics.median(values))} ms (min {ms(min(values))}, max {ms(max(values))})"


def main():
    if not os.access(e2e.BIN, os.X_OK):
        sys.exit(f"the program is not built: {e2e.BIN}")
    bench = Bench()
    rows = []
    try:
        print(f"program: {e2e.BIN}", flush=True)

        starts = startup(bench, env_int("RAVELO_BENCH_STARTS", 5))
        print("\n== start-up (process start -> ...)")
        print("  first hotkey registered:      ", summary([s[0] for s in starts]))
        print("  all hotkeys registered:       ", summary([s[1] for s in starts]))
        print("  tray icon embedded:           ", summary([s[2] for s in starts]))
        print("  both (hotkeys and tray):      ", summary([s[3] for s in starts]), flush=True)
        rows.append(("Start-up to hotkeys registered and tray icon shown",
                     f"{ms(statistics.median([s[3] for s in starts]))} ms (median of {len(starts)})",
                     "< 300 ms"))

        floor = connection_floor(bench)
        presses = pipeline(bench, env_int("RAVELO_BENCH_PRESSES", 10))
        print(f"\n== one press, short text ({len(presses)} presses), beyond the fixed pauses")
        for k, label in (("release_to_copy", "hotkey release -> Ctrl+C:     "),
                         ("copy_to_connect", "copy done -> proxy CONNECT:    "),
                         ("connect_to_request", "CONNECT -> request received:  "),
                         ("copy_to_request", "copy done -> request received: "),
                         ("release_to_request", "release -> request (total):   "),
                         ("answer_to_last_key", "answer -> last paste key:     ")):
            print("  " + label, summary([p[k] for p in presses]))
        if floor:
            print("  of which a fresh TLS connection through the test proxy costs (curl):", summary(floor))
        sys.stdout.flush()
        floor_note = (f"; a fresh TLS connection through the test proxy alone takes "
                      f"{ms(statistics.median(floor))} ms" if floor else "")
        rows.append(("Release -> provider has the request, beyond 750 ms of pauses",
                     f"{ms(statistics.median([p['release_to_request'] for p in presses]))} ms (median"
                     f"{floor_note})", "<= 15 ms"))
        rows.append(("Answer -> last paste key, beyond 300 ms of pauses",
                     f"{ms(statistics.median([p['answer_to_last_key'] for p in presses]))} ms (median)",
                     "<= 15 ms"))

        settle = env_int("RAVELO_BENCH_IDLE_SETTLE", 30)
        window = env_int("RAVELO_BENCH_IDLE_WINDOW", 60)
        pss, pss_end, cpu, elapsed = idle(bench, settle, window)
        print(f"\n== idle: PSS after {settle} s, CPU over the next {elapsed:.0f} s")
        for (p, name), kib in sorted(pss.items(), key=lambda kv: -kv[1]):
            print(f"  {name:<24} pid {p:<8} {kib / 1024:8.1f} MiB")
        total = sum(pss.values()) / 1024
        print(f"  total PSS {total:.1f} MiB (at the end of the window {pss_end / 1024:.1f} MiB)")
        print(f"  CPU time {cpu:.2f} s over {elapsed:.0f} s = {100 * cpu / elapsed:.2f} %", flush=True)
        rows.append((f"Idle memory (PSS of the program and its web-view processes, {settle} s idle)",
                     f"{total:.0f} MiB", "< 150 MB"))
        rows.append((f"Idle CPU over {window} s", f"{100 * cpu / elapsed:.2f} % ({cpu:.2f} s)",
                     "no polling"))

        sizes = [int(s) for s in os.environ.get("RAVELO_BENCH_SIZES", "1,10").split(",") if s]
        big = {}
        for mb in sizes:
            try:
                f = large(bench, mb)
            except (RuntimeError, AssertionError) as e:
                print(f"\n== {mb} MB selection: the road did not complete: {e}", flush=True)
                rows.append((f"{mb} MB selection", "did not complete", "linear"))
                continue
            big[mb] = f
            print(f"\n== {mb} MB selection through the whole road")
            print(f"  release -> request received, beyond the pauses: {ms(f['release_to_request'])} ms "
                  f"(request body {f['request_bytes'] / 1048576:.1f} MiB)")
            print(f"  answer -> last paste key, beyond the pauses:    {ms(f['answer_to_last_key'])} ms")
            print(f"  the application read the pasted text in:       {ms(f['paste_read'])} ms "
                  f"({'all of it' if f['pasted_ok'] else 'NOT the whole answer'})")
            print(f"  whole press (hotkey to text in the application): {f['whole_press']:.2f} s")
            print(f"  peak resident memory of the program: {f['hwm_before_kib'] / 1024:.0f} MiB before, "
                  f"{f['hwm_after_kib'] / 1024:.0f} MiB after (+{(f['hwm_after_kib'] - f['hwm_before_kib']) / 1024:.0f} MiB)",
                  flush=True)
            rows.append((f"{mb} MB selection: release -> request / answer -> last key, beyond pauses",
                         f"{ms(f['release_to_request'])} ms / {ms(f['answer_to_last_key'])} ms", "linear"))
            rows.append((f"{mb} MB selection: peak memory growth of the program",
                         f"+{(f['hwm_after_kib'] - f['hwm_before_kib']) / 1024:.0f} MiB", "linear"))
        if len(big) >= 2:
            a, b = sorted(big)[0], sorted(big)[-1]
            print(f"\n  {b} MB / {a} MB: release -> request x{big[b]['release_to_request'] / max(big[a]['release_to_request'], 1e-6):.1f}, "
                  f"answer -> last key x{big[b]['answer_to_last_key'] / max(big[a]['answer_to_last_key'], 1e-6):.1f} "
                  f"(size x{b / a:.0f})")
    finally:
        bench.close()

    print("\n== table for the README")
    print("| figure | measured | target |")
    print("|---|---|---|")
    for r in rows:
        print(f"| {r[0]} | {r[1]} | {r[2]} |")


if __name__ == "__main__":
    main()
