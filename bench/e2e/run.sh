#!/usr/bin/env bash
# Prints the whole-road figures of the real program, each against a floor
# measured in the same run (see whole_road.py): the press against a bare curl,
# idle memory against a minimal WebKitGTK program set up and started as the
# program is, a 10 MB selection's peak memory against the text, the AI client
# against a bare libcurl POST, and the web process's memory over many presses.
# Takes about six minutes; needs root (page frame numbers) and a C compiler.
# Usage: bench/e2e/run.sh [path/to/ravelo]   (default: build/ravelo)
# Only some rows: RAVELO_BENCH_PARTS=idle,large bench/e2e/run.sh (any of
# startup, press, idle, large, tools; whole_road.py lists the other knobs).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PYTHONDONTWRITEBYTECODE=1
export RAVELO_BIN=$(realpath "${1:-$root/build/ravelo}")
# The window is never shown here; compositing off matches the tests.
exec "$root/tests/session/desktop-session.sh" --tray /usr/bin/python3 "$root/bench/e2e/whole_road.py"
