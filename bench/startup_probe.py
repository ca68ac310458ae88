"""Start-up time and idle memory of the real program, measured from outside.

Run inside the test desktop session with a tray (bench/startup.sh does that).
Starts the program several times (RAVELO_BENCH_STARTS, after one uncounted
start), stamps each line of its standard output as it arrives and watches the
tray host for the icon being embedded; then, with the last start left running,
sums the proportional set size of the program and its WebKit processes after
an idle spell (RAVELO_BENCH_IDLE_SECONDS, 30 s)."""
import os
import subprocess
import sys
import threading
import time

program = sys.argv[1]
idle = float(os.environ.get("RAVELO_BENCH_IDLE_SECONDS", "30"))


def tray_windows(trayer):
    """Windows inside the tray host's windows (its panel holds the icons)."""
    count = 0
    for window in trayer:
        out = subprocess.run(["xwininfo", "-tree", "-id", window], capture_output=True, text=True).stdout
        count += sum(1 for line in out.splitlines() if line.strip().startswith("0x"))
    return count


trayer = subprocess.run(["xdotool", "search", "--class", "trayer"], capture_output=True, text=True).stdout.split()
before = tray_windows(trayer)


def start_program():
    """Starts the program; returns it, its lines stamped with the seconds since
    exec, and when the tray icon appeared (None if not within 15 s)."""
    lines = []
    start = time.monotonic()
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def read():
        for line in proc.stdout:
            lines.append((time.monotonic() - start, line.rstrip("\n")))

    threading.Thread(target=read, daemon=True).start()
    tray_at = None
    while time.monotonic() - start < 15:
        if tray_at is None and tray_windows(trayer) > before:
            tray_at = time.monotonic() - start
        if tray_at is not None and any(l.startswith("DEBUG: Starting Hotkey Receiver Loop") for _, l in lines):
            break
        if proc.poll() is not None:
            sys.exit("ravelo ended early")
        time.sleep(0.005)
    return proc, lines, tray_at


def stop(proc):
    proc.terminate()
    proc.wait()
    while tray_windows(trayer) > before:
        time.sleep(0.01)


def first(lines, prefixes):
    return next((t for t, l in lines if l.startswith(prefixes)), None)


# The first start in a fresh session pays for caches a user's desktop already
# has (GTK and font caches in the new HOME, the first keyring access, the
# settings file being created); it is not counted. The machine may be busy, so
# several starts are measured and the best and the median shown.
runs = int(os.environ.get("RAVELO_BENCH_STARTS", "5"))
warm, _, _ = start_program()
stop(warm)
figures = {"first hotkey registered": [], "setup step finished": [], "tray icon embedded": []}
for i in range(runs):
    proc, lines, tray_at = start_program()
    figures["first hotkey registered"].append(first(lines, ("DEBUG: Registered ", "DEBUG: Failed to register")))
    figures["setup step finished"].append(first(lines, ("DEBUG: Starting Hotkey Receiver Loop",)))
    figures["tray icon embedded"].append(tray_at)
    if i + 1 < runs:
        stop(proc)

print("start-up over %d starts, from exec; target under 300 ms to hotkeys registered and tray shown:" % runs)
for name, values in figures.items():
    seen = sorted(v for v in values if v is not None)
    if not seen:
        print("  %-26s not seen" % name)
        continue
    print("  %-26s best %4d ms   median %4d ms%s" % (
        name, seen[0] * 1000, seen[len(seen) // 2] * 1000,
        "" if len(seen) == len(values) else "   (not seen in %d)" % (len(values) - len(seen))))


def descendants(pid):
    found = [pid]
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                for child in f.read().split():
                    found += descendants(int(child))
    except OSError:
        pass
    return found


time.sleep(idle)
total = 0
print("proportional set size after %g s idle; target under 150 MB:" % idle)
for pid in descendants(proc.pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            pss = next(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        with open("/proc/%d/comm" % pid) as f:
            name = f.read().strip()
    except (OSError, StopIteration):
        continue
    print("  %-24s %8d KiB" % ("%s (%d)" % (name, pid), pss))
    total += pss
print("  %-24s %8d KiB (%d MB)" % ("total", total, total // 1024))
proc.terminate()
proc.wait()
