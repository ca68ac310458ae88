#!/usr/bin/env bash
# Start-up and idle memory of the real program, measured from outside.
#   bench/startup.sh [path/to/ravelo]
# Runs the program in a private desktop session with a tray and prints the
# time from exec to the first hotkey registered, to the end of the setup step
# (the receiver thread's first line) and to the tray icon being embedded, best
# and median of several starts, then the proportional set size of ravelo and
# its WebKit processes after 30 s idle. See bench/startup_probe.py.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$(realpath "${1:-$here/../build/ravelo}")
exec "$here/../tests/session/desktop-session.sh" --tray /usr/bin/python3 "$here/startup_probe.py" "$program"
