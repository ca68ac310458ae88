#!/usr/bin/env bash
# Prints the whole-road figures of the real program: pipeline overhead,
# start-up, idle memory and CPU, large selections. Takes about four minutes.
# Usage: bench/e2e/run.sh [path/to/ravelo]   (default: build/ravelo)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PYTHONDONTWRITEBYTECODE=1
export RAVELO_BIN=$(realpath "${1:-$root/build/ravelo}")
# The window is never shown here; compositing off matches the tests.
exec "$root/tests/session/desktop-session.sh" --tray /usr/bin/python3 "$root/bench/e2e/whole_road.py"
