#!/usr/bin/env bash
# Start-up and idle memory of the real program, measured from outside.
#   bench/startup.sh [path/to/ravelo]
# Runs the program in a private desktop session with a tray, prints the time
# from exec to the first hotkey registered, to the end of the setup step (the
# receiver thread's first line) and to the tray icon being embedded, then the
# proportional set size of ravelo and its WebKit processes after 30 s idle.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$(realpath "${1:-$here/../build/ravelo}")
idle=${RAVELO_BENCH_IDLE_SECONDS:-30}

if [ -z "${RAVELO_TEST_SESSION_DIR:-}" ]; then
  exec "$here/../tests/session/desktop-session.sh" --tray "$0" "$program"
fi

out="$RAVELO_TEST_SESSION_DIR/ravelo.out"
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

start=$(now_ms)
"$program" >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

registered="" setup_done="" tray=""
trayer_win=$(xdotool search --classname trayer | head -n1)
deadline=$(( start + 10000 ))
while [ -z "$setup_done" ] || [ -z "$tray" ]; do
  t=$(now_ms)
  [ "$t" -gt "$deadline" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "ravelo ended early:"; cat "$out"; exit 1; }
  if [ -z "$registered" ] && grep -q -e '^DEBUG: Registered ' -e '^DEBUG: Failed to register' "$out"; then
    registered=$t
  fi
  if [ -z "$setup_done" ] && grep -q '^DEBUG: Starting Hotkey Receiver Loop...' "$out"; then setup_done=$t; fi
  if [ -z "$tray" ] && [ -n "$trayer_win" ] && \
     [ "$(xwininfo -children -id "$trayer_win" 2>/dev/null | grep -c '^ *0x')" -gt 0 ]; then
    tray=$t
  fi
  sleep 0.005
done

fmt() { if [ -n "$1" ]; then echo "$(( $1 - start )) ms"; else echo "not seen"; fi; }
echo "start-up (exec to ...), target under 300 ms:"
echo "  first hotkey registered   $(fmt "$registered")"
echo "  setup step finished       $(fmt "$setup_done")"
echo "  tray icon embedded        $(fmt "$tray")"

descendants() {
  local p=$1
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do descendants "$c"; done
}

sleep "$idle"
total=0
echo "proportional set size after ${idle} s idle, target under 150 MB:"
for p in $(descendants "$pid"); do
  [ -r /proc/"$p"/smaps_rollup ] || continue
  pss=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup)
  name=$(tr -d '\0' < /proc/"$p"/comm)
  printf '  %-22s %8d KiB\n' "$name ($p)" "$pss"
  total=$(( total + pss ))
done
printf '  %-22s %8d KiB (%d MB)\n' "total" "$total" $(( total / 1024 ))
